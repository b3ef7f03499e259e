// The serial ports on POSIX systems: the kernel's sysfs (PortListSysfs.cpp),
// and the look at one port.
#include "Links/PortList.h"

#include "Ground/Descriptors.h"
#include "Links/PortListSysfs.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

std::vector<PortInfo> listPorts()
{
    return listSysfsPorts(SysfsRoots());
}

PortUse lookAtPort(const std::string& path)
{
    // O_NONBLOCK: the look must not wait for a carrier. A holder that made
    // the line exclusive (TIOCEXCL, as a running durevu does) refuses the
    // open with EBUSY; root passes that, and then meets durevu's lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case EBUSY:
            return PortUse::InUse;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return PortUse::Gone;
        case EACCES:
        case EPERM:
            return PortUse::NoAccess;
        default:
            return PortUse::Failed;
        }
    }
    PortUse use = PortUse::Free;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            use = PortUse::InUse;
    } else {
        ::flock(fd, LOCK_UN);
    }
    Descriptors::closeQuietly(fd);
    return use;
}
