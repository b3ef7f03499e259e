// The serial ports on POSIX systems: the kernel's sysfs (PortListSysfs.cpp),
// and the look at one port, which opens nothing (PortHoldersLinux.cpp).
#include "Links/PortList.h"

#include "Links/PortHolders.h"
#include "Links/PortListSysfs.h"

std::vector<PortInfo> listPorts()
{
    return listSysfsPorts(SysfsRoots());
}

PortUse lookAtPort(const std::string& path)
{
    return lookForHolders(path, HolderRoots());
}
