// The process's environment, as UTF-8 on every platform (EnvironmentPosix.cpp,
// EnvironmentWin32.cpp).
#pragma once

#include <optional>
#include <string>

// The value of the variable; nothing when it is not set.
std::optional<std::string> environmentValue(const char* name);
