// How the Windows serial link reads a port's name and the system's refusal
// to open it; plain functions without <windows.h>, so that they can be
// tested on every platform.
#pragma once

#include <string>

namespace SerialPortNames {

// The path to open for a port name as a user types it: "COM1" .. "COM256"
// in any letter case become "\\.\COMn" (the only form that reaches COM10
// and above); a name that begins with "\\.\" is used as it is, and so is
// anything else, which then fails to open as a COM port. Empty for an empty
// name.
std::string devicePath(const std::string& name);

// True when CreateFile's error (GetLastError) says that another program
// holds the port: ERROR_ACCESS_DENIED, which Windows gives for a COM port
// open elsewhere, or ERROR_SHARING_VIOLATION, which some drivers give.
bool isHeldElsewhere(unsigned long error);

}  // namespace SerialPortNames
