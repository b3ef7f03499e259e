// The port that a "usb:" name picks from the port list.
#include "Links/UsbPortName.h"

#include "Ground/Characters.h"
#include "Ground/EscapedText.h"

#include <cstdio>

namespace {

// Translates between "usb:" names and entries of a port list. parse splits a name into a serial
// number and an optional interface, and resolve filters the list by both, giving a port only when
// exactly one matches. printUsbName goes the other way, and resolve also uses it to list the
// candidates of an ambiguous name.
const std::string Prefix = "usb:";

struct Parsed {
    std::string serial;
    std::optional<int> usbInterface;
};

// "<serial>" or "<serial>:if<NN>": a serial number may hold a colon
// itself, so only a last part of exactly that shape is an interface.
Parsed parse(const std::string& name)
{
    // The name must already begin with the prefix: its characters are cut off unchecked, and
    // substr throws on a shorter name.
    Parsed parsed{name.substr(Prefix.size()), std::nullopt};
    const std::size_t colon = parsed.serial.rfind(':');
    if (colon == std::string::npos)
        return parsed;
    const std::string tail = parsed.serial.substr(colon + 1);
    // "usb:A:1:if0a" gives serial "A:1" and interface 10, while "usb:A:if123" keeps "A:if123" as
    // its serial.
    if (tail.size() != 4 || tail[0] != 'i' || tail[1] != 'f' || hexDigitValue(tail[2]) < 0
        || hexDigitValue(tail[3]) < 0)
        return parsed;
    parsed.usbInterface = hexDigitValue(tail[2]) * 16 + hexDigitValue(tail[3]);
    parsed.serial.resize(colon);
    return parsed;
}

std::string printInterface(int number)
{
    char text[8];
    // The mask keeps the number to two digits, so 10 prints as "if0a", the shape that parse
    // accepts.
    std::snprintf(text, sizeof text, "if%02x", static_cast<unsigned>(number) & 0xFFu);
    return text;
}

}  // namespace

namespace UsbPortName {

bool isUsbName(const std::string& name)
{
    return name.compare(0, Prefix.size(), Prefix) == 0;
}

std::string printUsbName(const PortInfo& port)
{
    if (!port.serial)
        return std::string();
    std::string name = Prefix + *port.serial;
    if (port.usbInterface)
        name += ":" + printInterface(*port.usbInterface);
    return name;
}

Choice resolve(const std::string& name, const std::vector<PortInfo>& ports)
{
    const Parsed parsed = parse(name);
    std::vector<const PortInfo*> matching;
    // Without an interface in the name, every port of the adapter matches. With one, a port that
    // has no interface number is left out, as an empty optional equals no number.
    for (const PortInfo& port : ports)
        if (port.serial && *port.serial == parsed.serial
            && (!parsed.usbInterface || port.usbInterface == parsed.usbInterface))
            matching.push_back(&port);
    const std::string quoted = "\"" + printEscaped(parsed.serial) + "\"";
    if (matching.empty()) {
        if (parsed.usbInterface)
            return {std::nullopt, failWith(RunOutcome::LinkFailure,
                                           "No serial port with USB serial number " + quoted + " at interface "
                                               + printInterface(*parsed.usbInterface) + ".")};
        return {std::nullopt,
                failWith(RunOutcome::LinkFailure, "No serial port with USB serial number " + quoted + ".")};
    }
    if (matching.size() > 1) {
        // Each by the name that picks it where it has one, and by its port.
        std::string names;
        for (const PortInfo* port : matching) {
            if (!names.empty())
                names += ", ";
            names += port->usbInterface ? printEscaped(printUsbName(*port)) + " (" + printEscaped(port->interfaceName) + ")"
                                        : printEscaped(port->interfaceName);
        }
        return {std::nullopt, failWith(RunOutcome::LinkFailure,
                                       "Several serial ports with USB serial number " + quoted + ": " + names + ".")};
    }
    // Copies the port out, since matching only points into the caller's list.
    return {*matching.front(), RunOutcome::Ok};
}

}  // namespace UsbPortName
