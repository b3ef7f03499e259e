// How the Windows port list reads the ids and names Plug and Play gives a
// port; plain functions without <windows.h>, so that they can be tested on
// every platform.
#pragma once

#include "Links/PortList.h"

#include <optional>
#include <string>
#include <vector>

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

// The USB interface number in a hardware or instance id: "MI_" (either
// letter case) and two hex digits, which Windows gives each function of a
// composite device ("USB\VID_1209&PID_7A01&MI_02").
std::optional<int> parseInterfaceNumber(const std::string& id);

// What Plug and Play tells of one device of the ports class.
struct PlugAndPlayPort {
    std::string portName;                         // PortName in its device key: COMn
    std::optional<std::string> deviceName;        // \Device\VCP0
    std::optional<std::string> hardwareId;        // the most specific one
    std::optional<std::string> instanceId;
    std::optional<std::string> parentInstanceId;  // the device above it
    std::optional<std::string> manufacturer;
    std::optional<std::string> friendlyName;
    std::optional<std::string> description;
};

// The port as the list shows it. The serial number is the instance id's;
// a function of a composite device has none of its own, and takes its
// parent's (the USB device's) with its interface number.
PortInfo portOf(const PlugAndPlayPort& device);

// The interface number only tells apart the ports of one adapter: it is
// kept where several ports share vendor, product and serial number.
void keepInterfacesOfManyPortAdapters(std::vector<PortInfo>& ports);

}  // namespace PortIds
