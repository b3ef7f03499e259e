// The report's files on a POSIX system. The temporary file is created with
// O_EXCL under a name of this process, so that it is never one that
// somebody else made or linked there; its mode follows the umask, as any
// file the user makes.
#include "Report/DayFile.h"

#include "Ground/Descriptors.h"
#include "Ground/Rename.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t BufferSize = 1 << 16;

}  // namespace

DayInput::~DayInput()
{
    close();
}

bool DayInput::open(const std::string& path)
{
    close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(fd);
        return false;
    }
    handle = fd;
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

long long DayInput::readAt(std::uint64_t offset, char* buffer, std::size_t size)
{
    if (handle == NoFile)
        return -1;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(handle, buffer + done, size - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

void DayInput::close()
{
    Descriptors::closeQuietly(handle);
    handle = NoFile;
}

DayOutput::~DayOutput()
{
    discard();
}

bool DayOutput::create(const std::string& path)
{
    discard();
    finalPath = path;
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A handful of names is plenty: only a leftover of this very process
    // id can be in the way.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = folder + "." + name + "." + std::to_string(::getpid()) + "-"
                                      + std::to_string(attempt) + ".tmp";
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            handle = fd;
            tempPath = candidate;
            failed = false;
            buffer.clear();
            buffer.reserve(BufferSize);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool DayOutput::flushBuffer()
{
    if (!failed && !Descriptors::writeAll(handle, buffer.data(), buffer.size()))
        failed = true;
    buffer.clear();
    return !failed;
}

bool DayOutput::write(const char* data, std::size_t size)
{
    if (handle == NoFile || failed)
        return false;
    buffer.append(data, size);
    return buffer.size() < BufferSize || flushBuffer();
}

bool DayOutput::commit()
{
    if (handle == NoFile)
        return false;
    bool whole = flushBuffer();
    whole = ::close(handle) == 0 && whole;
    handle = NoFile;
    if (whole && renameFile(tempPath, finalPath) != RenameOutcome::Failed) {
        tempPath.clear();
        return true;
    }
    discard();
    return false;
}

void DayOutput::discard()
{
    Descriptors::closeQuietly(handle);
    handle = NoFile;
    if (!tempPath.empty())
        ::unlink(tempPath.c_str());
    tempPath.clear();
}
