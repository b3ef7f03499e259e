// The serial ports on Windows: the Plug and Play ports class, and the
// registry's serial map for the ports without Plug and Play.
#include "Links/PortList.h"

#include "Ground/WideText.h"
#include "Links/PortIdsWin32.h"
#include "Links/SerialPortNamesWin32.h"

#include <algorithm>
#include <set>

#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

namespace {

// The ports device class ({4d36e978-e325-11ce-bfc1-08002be10318}), given
// here so that no GUID library is needed.
const GUID PortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Registry texts are at most a few hundred characters; the bound keeps a
// bad value from being read without end.
constexpr DWORD LongestText = 1024;

std::optional<std::string> registryText(HKEY key, const wchar_t* name)
{
    wchar_t text[LongestText + 1] = {};
    DWORD type = 0;
    DWORD size = sizeof text - sizeof(wchar_t);
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS
        || type != REG_SZ)
        return std::nullopt;
    text[size / sizeof(wchar_t)] = L'\0';
    const std::string utf8 = utf8Of(text);
    if (utf8.empty())
        return std::nullopt;
    return utf8;
}

std::optional<std::string> deviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property)
{
    wchar_t text[LongestText + 1] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                             sizeof text - sizeof(wchar_t), nullptr))
        return std::nullopt;
    // REG_MULTI_SZ (the hardware ids): the first text is the most specific.
    if (type != REG_SZ && type != REG_MULTI_SZ)
        return std::nullopt;
    const std::string utf8 = utf8Of(text);
    if (utf8.empty())
        return std::nullopt;
    return utf8;
}

std::optional<std::string> instanceId(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    wchar_t text[LongestText + 1] = {};
    if (!::SetupDiGetDeviceInstanceIdW(devices, &device, text, LongestText, nullptr))
        return std::nullopt;
    return utf8Of(text);
}

// The instance id of the device above: the USB device of a function of a
// composite device, which holds the serial number.
std::optional<std::string> parentInstanceId(const SP_DEVINFO_DATA& device)
{
    DEVINST parent = 0;
    wchar_t text[LongestText + 1] = {};
    if (::CM_Get_Parent(&parent, device.DevInst, 0) != CR_SUCCESS
        || ::CM_Get_Device_IDW(parent, text, LongestText, 0) != CR_SUCCESS)
        return std::nullopt;
    return utf8Of(text);
}

// The Plug and Play ports: the ports class's present devices whose device
// key names a COM port.
void addPlugAndPlayPorts(std::vector<PortInfo>& ports)
{
    HDEVINFO devices = ::SetupDiGetClassDevsW(&PortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const std::optional<std::string> portName = registryText(key, L"PortName");
        ::RegCloseKey(key);
        // Printer ports (LPT) share the class.
        if (!portName || SerialPortNames::devicePath(*portName) == *portName)
            continue;
        PortIds::PlugAndPlayPort facts;
        facts.portName = *portName;
        facts.deviceName = deviceProperty(devices, device, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME);
        facts.hardwareId = deviceProperty(devices, device, SPDRP_HARDWAREID);
        facts.instanceId = instanceId(devices, device);
        facts.parentInstanceId = parentInstanceId(device);
        facts.manufacturer = deviceProperty(devices, device, SPDRP_MFG);
        facts.friendlyName = deviceProperty(devices, device, SPDRP_FRIENDLYNAME);
        facts.description = deviceProperty(devices, device, SPDRP_DEVICEDESC);
        PortInfo port = PortIds::portOf(facts);
        ports.push_back(std::move(port));
    }
    ::SetupDiDestroyDeviceInfoList(devices);
}

// The system's map of serial devices to COM names: the ports that Plug and
// Play does not know (and, on some systems, those it does, which are
// already listed).
void addSerialMapPorts(std::vector<PortInfo>& ports)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key)
        != ERROR_SUCCESS)
        return;
    std::set<std::string> known;
    for (const PortInfo& port : ports)
        known.insert(SerialPortNames::devicePath(port.interfaceName));
    // Bounded: the map holds one value a port, and no system has thousands.
    for (DWORD index = 0; index < 4096; ++index) {
        wchar_t name[LongestText + 1] = {};
        wchar_t data[LongestText + 1] = {};
        DWORD nameLength = LongestText;
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataSize / sizeof(wchar_t)] = L'\0';
        PortInfo port;
        port.interfaceName = utf8Of(data);
        port.name = utf8Of(std::wstring(name, nameLength));
        if (port.interfaceName.empty()
            || !known.insert(SerialPortNames::devicePath(port.interfaceName)).second)
            continue;
        ports.push_back(std::move(port));
    }
    ::RegCloseKey(key);
}

}  // namespace

std::vector<PortInfo> listPorts()
{
    std::vector<PortInfo> ports;
    addPlugAndPlayPorts(ports);
    addSerialMapPorts(ports);
    PortIds::keepInterfacesOfManyPortAdapters(ports);
    std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) {
        return portNameLess(a.interfaceName, b.interfaceName);
    });
    return ports;
}

PortUse lookAtPort(const std::string& path)
{
    const std::wstring device = wideOf(SerialPortNames::devicePath(path));
    HANDLE handle = ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        return PortUse::Free;
    }
    const DWORD error = ::GetLastError();
    if (SerialPortNames::isHeldElsewhere(error))
        return PortUse::InUse;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return PortUse::Gone;
    return PortUse::Failed;
}

bool namesPort(const std::string& name, const PortInfo& port)
{
    // COM names are the same in any letter case.
    const auto upper = [](std::string text) {
        for (char& c : text)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return text;
    };
    return upper(SerialPortNames::devicePath(name)) == upper(SerialPortNames::devicePath(port.interfaceName));
}
