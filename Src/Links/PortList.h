// The serial ports of this computer, as a technician picks one for
// <interface>: what the system knows of each without opening it, and a
// short look at whether another program holds it.
// PortListPosix.cpp reads the kernel's sysfs (PortListSysfs.h),
// PortListWin32.cpp the Plug and Play ports and the registry's serial map.
#pragma once

#include <optional>
#include <string>
#include <vector>

// What the look at a port found.
enum class PortUse {
    Free,      // opened and given back at once: nobody holds it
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
// name compared as numbers: ttyUSB2 before ttyUSB10), each looked at once
// with lookAtPort. Nothing when the system's lists cannot be read: no list
// is no failure.
std::vector<PortInfo> listPorts();

// Opens the port for a moment to see whether another program holds it,
// and closes it at once. On POSIX systems a non-blocking open (a line kept
// exclusive by its holder refuses it) and durevu's own advisory lock, never
// waited for; on Windows an exclusive CreateFile. Nothing is written and
// the line's settings are left as they are.
PortUse lookAtPort(const std::string& path);

// A name order in which the digits inside a name count as one number.
bool portNameLess(const std::string& a, const std::string& b);
