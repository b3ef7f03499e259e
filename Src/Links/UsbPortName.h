// A serial port named by its USB adapter, as a technician writes it for
// <interface>: "usb:<serial>", or "usb:<serial>:if<NN>" for one port of an
// adapter with several. A COM number on Windows changes when the adapter
// is plugged into another socket; the serial number it reports does not.
#pragma once

#include "Ground/Outcome.h"
#include "Links/PortList.h"

#include <optional>
#include <string>
#include <vector>

namespace UsbPortName {

// True for a name that begins with "usb:": it names a USB serial number
// and never a TCP address or a file.
bool isUsbName(const std::string& name);

// The name that picks this port: "usb:<serial>", with ":if<NN>" (two
// lower-case hex digits) for a port of an adapter with several; empty for
// a port without a serial number.
std::string printUsbName(const PortInfo& port);

struct Choice {
    std::optional<PortInfo> port;        // the one port the name picks
    RunOutcome failure = RunOutcome::Ok; // otherwise, after its message
};

// The port of the list whose serial number is the name's (compared byte
// for byte, letter case kept) and, when the name gives one, whose USB
// interface number is the name's. Prints why when no port or several
// ports match; nothing is opened either way.
Choice resolve(const std::string& name, const std::vector<PortInfo>& ports);

}  // namespace UsbPortName
