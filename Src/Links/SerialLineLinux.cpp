// The serial line's questions to Linux: the file system of a descriptor and
// the serial driver's flags.
#include "Links/SerialLineSystem.h"

#include "Ground/Trace.h"

#include <cstring>

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

namespace SerialLineSystem {

namespace {

// The magic number of the file system of pseudo-terminal slaves.
constexpr long PtsFileSystem = 0x1cd1;

}  // namespace

bool isPseudoTerminal(int fd)
{
    struct statfs fileSystem;
    return ::fstatfs(fd, &fileSystem) == 0 && fileSystem.f_type == PtsFileSystem;
}

std::optional<int> requestLowLatency(int fd)
{
    struct serial_struct serial;
    std::memset(&serial, 0, sizeof serial);
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return std::nullopt;
    const int previous = serial.flags;
    if ((previous & ASYNC_LOW_LATENCY) != 0)
        return std::nullopt;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd, TIOCSSERIAL, &serial) != 0)
        return std::nullopt;
    Trace::event("low latency on");
    return previous;
}

void restoreSerialFlags(int fd, int flags)
{
    struct serial_struct serial;
    std::memset(&serial, 0, sizeof serial);
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags = flags;
        ::ioctl(fd, TIOCSSERIAL, &serial);
    }
}

}  // namespace SerialLineSystem
