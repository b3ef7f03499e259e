// The process's standard descriptors and console, made ready for a run and
// put back after it: what differs between platforms in how the printed line
// reaches the user. ConsolePosix.cpp and ConsoleWin32.cpp.
#pragma once

#include <string>

namespace Console {

// Makes the standard descriptors safe and the output the same bytes on
// every platform: a closed standard descriptor is given the null device (on
// POSIX systems the next file opened would otherwise take its place), a
// reader of standard output that goes away fails the write instead of
// ending the program; on Windows standard output is in binary mode (LF line
// ends) and the console shows UTF-8 while the program runs. False when the
// run cannot safely begin.
bool prepare();
// Puts back what prepare changed in the console (its output code page);
// nothing on POSIX systems. Safe to call more than once.
void restore();
// The error number (errno) that a failed write to standard output stands
// for, from the errno it left (0 when it left none): the same number for the
// same cause on every platform, EPIPE for a reader that went away.
int writeFailure(int error);
// Writes text to standard error, as much of it as goes: the one line for a
// failing standard output.
void writeStandardError(const std::string& text);

}  // namespace Console
