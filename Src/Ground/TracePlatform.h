// What the trace needs from its platform (TracePosix.cpp, TraceWin32.cpp):
// a file appended to without waiting, and the process id for the header
// line. No concern of the trace's users.
#pragma once

#include <string>

namespace Trace::Platform {

// Opens file for appending (creating it), not inherited by child
// processes; false when it cannot be opened at once.
bool open(const std::string& file);
bool isOpen();
// Appends text as one write; false when not all of it could be written at
// once (a full disk, a pipe that is full or has no reader).
bool append(const std::string& text);
// Closes the file, if one is open.
void close();

long long processId();

}  // namespace Trace::Platform
