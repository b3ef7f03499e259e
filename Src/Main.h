// The program behind the platform's entry point (EntryPosix.cpp, EntryWin32.cpp).
#pragma once

#include <string>
#include <vector>

// Runs the command that the arguments (UTF-8, the program's name not among
// them) name; the exit status.
int runProgram(const std::vector<std::string>& arguments);
