// Appending with O_APPEND under flock: the lock keeps a second run from
// writing between the pieces of a line that one write could not take whole.
// A line that could not be written whole is cut off again under the same
// lock, so that the file stays a list of whole lines.
#include "RunRecord/RecordFile.h"

#include "Ground/Descriptors.h"
#include "Ground/Trace.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The null device (and its kin such as /dev/full) takes or refuses a write
// at once and has no lines to keep whole; a terminal or a serial line could
// wait, and a FIFO is no character device.
bool isNullDevice(int fd, const struct stat& info)
{
    return S_ISCHR(info.st_mode) && ::isatty(fd) == 0;
}

bool writeAll(int fd, const std::string& bytes)
{
    return Descriptors::writeAll(fd, bytes.data(), bytes.size());
}

// Tries for the lock until the wait is over; a run that holds it only
// writes one line, so a lock held longer belongs to something stuck.
bool lockWithin(int fd, std::chrono::milliseconds wait)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    for (bool told = false;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        if (!told) {
            Trace::event("report file locked by another run; waiting");
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The signals that end a run stay blocked from the lock's wait to the end
// of the line: a signal in between would end the run with no record.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t ending;
        ::sigemptyset(&ending);
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
            ::sigaddset(&ending, signalNumber);
        ::sigprocmask(SIG_BLOCK, &ending, &before);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &before, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before {};
};

}  // namespace

RecordFile::~RecordFile()
{
    close();
}

bool RecordFile::open(const std::string& path)
{
    close();
    // O_NONBLOCK for the open alone: a FIFO without a reader, or a device
    // that waits for something, must not hold the run before it has done
    // anything. What is taken (a regular file, the null device) then
    // writes blocking.
    // Read as well as written where the user may, so that the last byte can
    // be read back under the lock; a file open for writing alone cannot.
    const int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDWR | flags, 0644);
    if (fd == -1 && errno == EACCES)
        fd = ::open(path.c_str(), O_WRONLY | flags, 0644);
    if (fd == -1)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || isNullDevice(fd, info))
        || !Descriptors::makeBlocking(fd)) {
        Descriptors::closeQuietly(fd);
        return false;
    }
    handle = fd;
    plain = S_ISREG(info.st_mode);
    return true;
}

bool RecordFile::append(const std::string& line)
{
    if (handle == NoFile)
        return false;
    const SignalsHeld held;
    if (!plain)
        return writeAll(handle, line);
    if (!lockWithin(handle, LockWait))
        return false;
    // Where the file ends now, under the lock: the length to go back to,
    // and whether a damaged line that an earlier run could not cut off
    // needs ending first, so that this line still parses.
    struct stat info {};
    bool written = false;
    if (::fstat(handle, &info) == 0) {
        char last = '\n';
        if (info.st_size > 0 && ::pread(handle, &last, 1, info.st_size - 1) != 1)
            last = '\n';  // a file that cannot be read back is taken as whole
        written = writeAll(handle, last == '\n' ? line : '\n' + line);
        if (!written && ::ftruncate(handle, info.st_size) != 0) {
            // The damaged line stays; the next run starts on a fresh line.
        }
    }
    ::flock(handle, LOCK_UN);
    return written;
}

void RecordFile::close()
{
    Descriptors::closeQuietly(handle);
    handle = NoFile;
}
