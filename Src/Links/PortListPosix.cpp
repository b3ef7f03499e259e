// The serial ports on POSIX systems: the kernel's sysfs (PortListSysfs.cpp),
// and the look at one port, which opens nothing (PortHoldersLinux.cpp).
#include "Links/PortList.h"

#include "Links/PortHolders.h"
#include "Links/PortListSysfs.h"

#include <filesystem>
#include <system_error>

std::vector<PortInfo> listPorts()
{
    return listSysfsPorts(SysfsRoots());
}

PortUse lookAtPort(const std::string& path)
{
    return lookForHolders(path, HolderRoots());
}

bool namesPort(const std::string& name, const PortInfo& port)
{
    if (name == port.interfaceName)
        return true;
    std::error_code error;
    const std::filesystem::path named = std::filesystem::weakly_canonical(name, error);
    if (error)
        return false;
    const std::filesystem::path listed = std::filesystem::weakly_canonical(port.interfaceName, error);
    return !error && named == listed;
}
