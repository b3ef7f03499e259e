// The serial ports from sysfs and /dev/serial/by-id. Every failure to read
// an entry leaves that entry (or that fact) out: a list with a gap is more
// use to a technician than no list.
#include "Links/PortListSysfs.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Parents walked from a tty's device towards the USB device: a USB serial
// port lies a few levels below it; the bound only keeps a looping tree
// (a broken fake, a strange driver) from walking for long.
constexpr int MostParents = 16;
// Attribute files are a line; nothing a port reports is longer.
constexpr std::size_t LongestAttribute = 256;

// The first line of an attribute file without its line end; nothing when
// the file is missing, unreadable or empty.
std::optional<std::string> readAttribute(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(LongestAttribute, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    const std::size_t end = text.find('\n');
    if (end != std::string::npos)
        text.resize(end);
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<unsigned> readHexAttribute(const fs::path& file)
{
    const std::optional<std::string> text = readAttribute(file);
    if (!text || text->size() > 4)
        return std::nullopt;
    unsigned value = 0;
    for (char c : *text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

bool isFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// A serial port behind a UART slot of the serial core without a UART:
// the kernel reports the port type 0 (unknown) for it.
bool isEmptyUartSlot(const fs::path& ttyDir)
{
    const std::optional<std::string> type = readAttribute(ttyDir / "type");
    return type && *type == "0";
}

struct Found {
    PortInfo port;
    fs::path usbDevice;  // empty when not on USB
};

// The USB facts of the device behind a tty, from its parents.
void readUsbParents(const fs::path& device, const fs::path& sysRoot, Found& found)
{
    std::optional<int> interfaceNumber;
    fs::path at = device;
    for (int step = 0; step < MostParents; ++step) {
        // Never above the sysfs root, whatever the links say.
        const auto [rootEnd, atEnd] = std::mismatch(sysRoot.begin(), sysRoot.end(), at.begin(), at.end());
        if (rootEnd != sysRoot.end() || atEnd == at.end())
            return;
        if (!interfaceNumber)
            if (const std::optional<unsigned> number = readHexAttribute(at / "bInterfaceNumber"))
                interfaceNumber = static_cast<int>(*number);
        if (isFile(at / "idVendor") && isFile(at / "idProduct")) {
            found.port.usbVendor = readHexAttribute(at / "idVendor");
            found.port.usbProduct = readHexAttribute(at / "idProduct");
            if (!found.port.usbVendor || !found.port.usbProduct) {
                found.port.usbVendor.reset();
                found.port.usbProduct.reset();
                return;
            }
            found.port.serial = readAttribute(at / "serial");
            found.port.manufacturer = readAttribute(at / "manufacturer");
            found.port.product = readAttribute(at / "product");
            found.port.usbInterface = interfaceNumber;
            found.usbDevice = at;
            return;
        }
        at = at.parent_path();
    }
}

// The stable names in <dev>/serial/by-id, by the path they lead to. A link
// whose target is gone still counts: the port may be gone since.
std::multimap<fs::path, std::string> byIdLinks(const std::string& devRoot)
{
    std::multimap<fs::path, std::string> links;
    const fs::path folder = fs::path(devRoot) / "serial" / "by-id";
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path target = fs::weakly_canonical(entry->path(), error);
        if (!error)
            links.emplace(target, entry->path().filename().string());
        error.clear();
    }
    return links;
}

std::string chooseInterface(const SysfsRoots& roots, const std::string& name,
                            const std::multimap<fs::path, std::string>& links)
{
    const std::string plain = roots.dev + "/" + name;
    std::error_code error;
    const fs::path target = fs::weakly_canonical(plain, error);
    if (error)
        return plain;
    const auto [first, last] = links.equal_range(target);
    if (first == last)
        return plain;
    std::string chosen = first->second;
    for (auto at = first; at != last; ++at)
        chosen = std::min(chosen, at->second);
    return roots.dev + "/serial/by-id/" + chosen;
}

}  // namespace

std::vector<PortInfo> listSysfsPorts(const SysfsRoots& roots)
{
    std::error_code error;
    const fs::path sysRoot = fs::canonical(roots.sys, error);
    if (error)
        return {};
    const fs::path ttyClass = sysRoot / "class" / "tty";
    std::vector<Found> found;
    for (fs::directory_iterator entry(ttyClass, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path ttyDir = entry->path();
        std::error_code linkError;
        const fs::path device = fs::canonical(ttyDir / "device", linkError);
        if (linkError || isEmptyUartSlot(ttyDir))
            continue;
        Found port;
        port.port.name = ttyDir.filename().string();
        readUsbParents(device, sysRoot, port);
        found.push_back(std::move(port));
    }

    // The interface number only tells apart the ports of one adapter.
    std::map<fs::path, int> portsOfDevice;
    for (const Found& port : found)
        if (!port.usbDevice.empty())
            ++portsOfDevice[port.usbDevice];
    const auto links = byIdLinks(roots.dev);
    std::vector<PortInfo> ports;
    for (Found& port : found) {
        if (port.usbDevice.empty() || portsOfDevice[port.usbDevice] < 2)
            port.port.usbInterface.reset();
        port.port.interfaceName = chooseInterface(roots, port.port.name, links);
        ports.push_back(std::move(port.port));
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return portNameLess(a.name, b.name); });
    for (PortInfo& port : ports)
        port.use = lookForHolders(port.interfaceName, roots.holders);
    return ports;
}
