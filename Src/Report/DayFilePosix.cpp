// The report's files on a POSIX system. The temporary file is created with
// O_EXCL under a name of this process, so that it is never one that
// somebody else made or linked there; its mode follows the umask, as any
// file the user makes.
#include "Report/DayFile.h"

#include "Ground/Descriptors.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool DayInput::open(const std::string& path)
{
    close();
    // O_NONBLOCK for the open alone: a FIFO without a writer would hold it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    // A regular file, or the null device (and its kin), which answer at
    // once; a FIFO, a terminal or another device could keep a read
    // waiting for ever.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || (S_ISCHR(status.st_mode) && ::isatty(fd) == 0))
        || !Descriptors::makeBlocking(fd)) {
        ::close(fd);
        return false;
    }
    handle = fd;
    id = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    return true;
}

long long DayInput::read(char* buffer, std::size_t size)
{
    if (handle == NoFile)
        return -1;
    for (;;) {
        const ssize_t n = ::read(handle, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

long long DayInput::readSomeAt(std::uint64_t offset, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::pread(handle, buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

void DayInput::close()
{
    Descriptors::closeQuietly(handle);
    handle = NoFile;
}

std::size_t DayOutput::folderEnd(const std::string& path)
{
    return path.find_last_of('/');
}

std::string DayOutput::processNumber()
{
    return std::to_string(::getpid());
}

bool DayOutput::makeNew(const std::string& candidate, bool& taken)
{
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    taken = fd < 0 && errno == EEXIST;
    if (fd < 0)
        return false;
    handle = fd;
    return true;
}

bool DayOutput::flushBuffer()
{
    if (!failed && !Descriptors::writeAll(handle, buffer.data(), buffer.size()))
        failed = true;
    buffer.clear();
    return !failed;
}

bool DayOutput::closeFile()
{
    if (handle == NoFile)
        return true;
    const bool closed = ::close(handle) == 0;
    handle = NoFile;
    return closed;
}

void DayOutput::removeTemporary()
{
    ::unlink(tempPath.c_str());
}
