// The serial ports of this computer, as a technician picks one for
// <interface>: what the system knows of each, and on Linux whether another
// program holds it, all without opening a port (an open raises DTR and RTS
// and the close drops them again).
// PortListPosix.cpp reads the kernel's sysfs (PortListSysfs.h),
// PortListWin32.cpp the Plug and Play ports and the registry's serial map.
#pragma once

#include <optional>
#include <string>
#include <vector>

// What the look at a port found.
enum class PortUse {
    Free,      // no holder seen (on Windows the list cannot see one)
    InUse,     // another program holds it (another durevu's lock included)
    NoAccess,  // the system refused this user
    Gone,      // the port no longer exists
    Failed,    // it could not be opened for another reason
};

struct PortInfo {
    // The name to give as <interface>: a stable alias where the system has
    // one (/dev/serial/by-id/...), else /dev/<name>; on Windows COMn.
    std::string interfaceName;
    // The kernel's name (ttyUSB0) or the Windows device name (\Device\VCP0).
    std::string name;
    // USB vendor and product ids; absent when the port is not on USB.
    std::optional<unsigned> usbVendor;
    std::optional<unsigned> usbProduct;
    // The USB interface number of the port, given only for an adapter with
    // several ports, where it tells them apart.
    std::optional<int> usbInterface;
    // Texts as the device reports them (raw bytes; the printer escapes them).
    std::optional<std::string> serial;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    PortUse use = PortUse::Free;
};

// "0403:6001": the vendor and product ids as four lower-case hex digits
// each; empty when the port is not on USB.
std::string printUsbId(const PortInfo& port);

// The ports with hardware behind them, ordered by name (numbers inside a
// name compared as numbers: ttyUSB2 before ttyUSB10). On Linux each is
// looked at with lookAtPort; on Windows only an open can tell whether a
// port is held, so the list leaves them all Free. Nothing when the
// system's lists cannot be read: no list is no failure.
std::vector<PortInfo> listPorts();

// Whether another program holds the port, just before it is asked. On
// Linux nothing is opened: the processes that hold the node, the locks on
// it and the UUCP lock files tell (Links/PortHolders.h). On Windows an
// exclusive CreateFile, closed at once, is the only way to know; nothing is
// written and the line's settings are left as they are.
PortUse lookAtPort(const std::string& path);

// True when the name, as a user gives it for <interface>, names the listed
// port: on POSIX systems the same file behind any links (/dev/ttyUSB0 for
// its by-id name), on Windows the same COM port in any letter case.
bool namesPort(const std::string& name, const PortInfo& port);

// A name order in which the digits inside a name count as one number.
bool portNameLess(const std::string& a, const std::string& b);
