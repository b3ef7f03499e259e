// How the Windows port list reads the ids and names Plug and Play gives a
// port; plain functions without <windows.h>, so that they can be tested on
// every platform.
#pragma once

#include <optional>
#include <string>

namespace PortIds {

struct UsbIds {
    unsigned vendor = 0;
    unsigned product = 0;
};

// The vendor and product ids in a hardware or instance id: "VID_" and
// "PID_" (either letter case) each followed by four hex digits, wherever
// they stand ("USB\VID_0403&PID_6001&REV_0600", and the '+'-joined form
// that some drivers' own buses give). Nothing unless both are there.
std::optional<UsbIds> parseUsbIds(const std::string& id);

// The serial number in a device instance id: the part behind the last
// backslash of "USB\VID_xxxx&PID_xxxx\<serial>"; or, for an id whose
// middle part joins its ids with '+', the third part of it
// ("<bus>\VID_xxxx+PID_xxxx+<serial>\0000"). Nothing when the part holds
// an '&': Windows makes such an instance part up for a device without a
// serial number (and for each function of a composite device).
std::optional<std::string> serialOfInstanceId(const std::string& instanceId);

// A friendly name without the " (COMn)" that Windows appends to it for the
// port name given: "USB Serial Port (COM3)" is "USB Serial Port" for COM3.
std::string withoutPortName(const std::string& friendlyName, const std::string& portName);

}  // namespace PortIds
