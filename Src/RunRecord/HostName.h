// The name of the machine a run was made on, for its record: the platform's
// own name of it (HostNamePosix.cpp, HostNameWin32.cpp).
#pragma once

#include <string>

// UTF-8; empty when the system does not say.
std::string hostName();
