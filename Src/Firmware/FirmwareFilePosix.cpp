// FirmwareFile on POSIX systems: open without blocking, then read as usual.
#include "Firmware/FirmwareFile.h"

#include "Ground/Descriptors.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FirmwareFile::~FirmwareFile()
{
    Descriptors::closeQuietly(handle);
}

bool FirmwareFile::open(const char* path)
{
    // O_NONBLOCK only for the open itself: a FIFO would otherwise wait for a
    // writer for ever. Reading stays blocking, so that a FIFO whose writer
    // is there is read whole, however slowly it writes.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    if (!Descriptors::makeBlocking(fd)) {
        Descriptors::closeQuietly(fd);
        return false;
    }
    handle = fd;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        reported = static_cast<long>(info.st_size);
    return true;
}

long FirmwareFile::read(char* buffer, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(handle, buffer + got, size - got);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        got += static_cast<std::size_t>(n);
    }
    if (hash)
        hash->add(buffer, got);
    return static_cast<long>(got);
}
