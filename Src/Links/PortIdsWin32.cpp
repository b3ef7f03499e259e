// The ids and names of a Windows serial port.
#include "Links/PortIdsWin32.h"

#include "Ground/Characters.h"

#include <cctype>
#include <map>
#include <tuple>
#include <vector>

namespace {

bool sameLetters(char a, char b)
{
    // The casts matter because toupper is undefined for a negative char, which a byte above 127
    // can be where char is signed.
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

// The four hex digits behind the first tag ("VID_") that starts the id or
// follows a separator.
std::optional<unsigned> taggedHex(const std::string& id, const std::string& tag)
{
    // The bound leaves room for the tag and four digits, so the indexing below stays in range and
    // a shorter id skips the loop.
    for (std::size_t at = 0; at + tag.size() + 4 <= id.size(); ++at) {
        if (at > 0 && id[at - 1] != '\\' && id[at - 1] != '&' && id[at - 1] != '+')
            continue;
        bool match = true;
        for (std::size_t k = 0; k < tag.size() && match; ++k)
            match = sameLetters(id[at + k], tag[k]);
        if (!match)
            continue;
        unsigned value = 0;
        std::size_t k = at + tag.size();
        // A non-hex character stops this early, leaving k short of the end; the test below then
        // fails and the search moves on to a later tag.
        for (; k < at + tag.size() + 4; ++k) {
            const int digit = hexDigitValue(id[k]);
            if (digit < 0)
                break;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        // Exactly four digits: a fifth would make it some other number.
        if (k == at + tag.size() + 4 && (k == id.size() || hexDigitValue(id[k]) < 0))
            return value;
    }
    return std::nullopt;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    // Starting with one empty part keeps back() valid and gives one part more than there are
    // separators, so empty text yields one empty part.
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    return parts;
}

}  // namespace

namespace PortIds {

std::optional<UsbIds> parseUsbIds(const std::string& id)
{
    const std::optional<unsigned> vendor = taggedHex(id, "VID_");
    const std::optional<unsigned> product = taggedHex(id, "PID_");
    if (!vendor || !product)
        return std::nullopt;
    return UsbIds{*vendor, *product};
}

std::optional<std::string> serialOfInstanceId(const std::string& instanceId)
{
    // "USB\VID_1234&PID_5678\AB12" splits into three parts and the last, AB12, is the candidate.
    const std::vector<std::string> parts = split(instanceId, '\\');
    if (parts.size() < 3)
        return std::nullopt;
    // Some drivers join ids and serial with plus signs: "X\VID_1234+PID_5678+AB12\0000" gives AB12
    // from the middle part, not 0000 from the last.
    const std::vector<std::string> joined = split(parts[1], '+');
    std::string serial;
    if (joined.size() >= 3 && parseUsbIds(parts[1]))
        serial = joined[2];
    else if (parts.size() == 3)
        serial = parts[2];
    // An ampersand marks an instance part that Windows made up itself for a device without a
    // serial number, so it must not pass for one.
    if (serial.empty() || serial.find('&') != std::string::npos)
        return std::nullopt;
    return serial;
}

std::string withoutPortName(const std::string& friendlyName, const std::string& portName)
{
    const std::string tail = " (" + portName + ")";
    // The size test keeps a name that is nothing but the suffix, and stops the unsigned
    // subtraction from wrapping.
    if (portName.empty() || friendlyName.size() <= tail.size()
        || friendlyName.compare(friendlyName.size() - tail.size(), tail.size(), tail) != 0)
        return friendlyName;
    return friendlyName.substr(0, friendlyName.size() - tail.size());
}

std::optional<int> parseInterfaceNumber(const std::string& id)
{
    for (std::size_t at = 0; at + 5 <= id.size(); ++at) {
        if (at > 0 && id[at - 1] != '\\' && id[at - 1] != '&')
            continue;
        if (!sameLetters(id[at], 'M') || !sameLetters(id[at + 1], 'I') || id[at + 2] != '_')
            continue;
        // Both digits are hex, so "MI_0A" gives 0 * 16 + 10 = 10; a third hex digit rejects the
        // match.
        const int high = hexDigitValue(id[at + 3]);
        const int low = hexDigitValue(id[at + 4]);
        if (high >= 0 && low >= 0 && (at + 5 == id.size() || hexDigitValue(id[at + 5]) < 0))
            return high * 16 + low;
    }
    return std::nullopt;
}

PortInfo portOf(const PlugAndPlayPort& device)
{
    PortInfo port;
    port.interfaceName = device.portName;
    port.name = device.deviceName.value_or(std::string());
    // The hardware id is asked first; the instance id serves only when that one is absent or lacks
    // either number.
    std::optional<UsbIds> usb = device.hardwareId ? parseUsbIds(*device.hardwareId) : std::nullopt;
    if (!usb && device.instanceId)
        usb = parseUsbIds(*device.instanceId);
    if (usb) {
        port.usbVendor = usb->vendor;
        port.usbProduct = usb->product;
        if (device.instanceId)
            port.serial = serialOfInstanceId(*device.instanceId);
        std::optional<int> function = device.hardwareId ? parseInterfaceNumber(*device.hardwareId) : std::nullopt;
        if (!function && device.instanceId)
            function = parseInterfaceNumber(*device.instanceId);
        if (function) {
            port.usbInterface = function;
            // An interface of a composite device usually has a generated instance part, which
            // serialOfInstanceId refuses; the serial then stands in the parent's id.
            if (!port.serial && device.parentInstanceId)
                port.serial = serialOfInstanceId(*device.parentInstanceId);
        }
    }
    port.manufacturer = device.manufacturer;
    const std::optional<std::string> product = device.friendlyName ? device.friendlyName : device.description;
    if (product)
        port.product = withoutPortName(*product, device.portName);
    return port;
}

void keepInterfacesOfManyPortAdapters(std::vector<PortInfo>& ports)
{
    using Adapter = std::tuple<std::optional<unsigned>, std::optional<unsigned>, std::optional<std::string>>;
    // Ports lacking a serial are not counted, since two identical adapters without one could not
    // be told apart.
    std::map<Adapter, int> portsOfAdapter;
    for (const PortInfo& port : ports)
        if (port.usbInterface && port.serial)
            ++portsOfAdapter[Adapter(port.usbVendor, port.usbProduct, port.serial)];
    // This needs the finished counts, hence a second pass. Two ports sharing ids and serial, with
    // interfaces 0 and 2, count 2 and keep their numbers; a lone port counts 1 and loses its
    // number.
    for (PortInfo& port : ports)
        if (!port.serial || portsOfAdapter[Adapter(port.usbVendor, port.usbProduct, port.serial)] < 2)
            port.usbInterface.reset();
}

}  // namespace PortIds
