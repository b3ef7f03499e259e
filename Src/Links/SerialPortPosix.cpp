// The serial line on POSIX: a raw line taken for this process alone.
#include "Links/SerialPort.h"

#include "Ground/Trace.h"
#include "Links/LinkSupport.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/serial.h>
#endif

using LinkSupport::closeQuietly;
using LinkSupport::makeBlocking;
using LinkSupport::awaitReady;

namespace {

// The magic number of the file system of pseudo-terminal slaves.
constexpr long PtsFileSystem = 0x1cd1;

// A raw 57600 8N1 line without flow control. The settings are built from
// zero on purpose: whatever a previous user left on the line must not
// survive (echo, CR/NL translation, XON/XOFF would all corrupt frames).
// VMIN 0 with VTIME 10 lets a read return whatever is there; the waits for
// a reply are timed with poll, which knows the silence and the deadline.
bool applyLineSettings(int fd)
{
    struct termios settings;
    std::memset(&settings, 0, sizeof settings);
    settings.c_cflag = B57600 | CS8 | CLOCAL | CREAD;
    settings.c_iflag = IGNPAR;
    settings.c_oflag = 0;
    settings.c_lflag = 0;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 10;
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

// A pseudo-terminal keeps TIOCEXCL after our descriptor is gone as long as
// its other side is open, so a killed run would lock out every later run of
// a user who is not root. A real line forgets it at its last close.
bool isPseudoTerminal(int fd)
{
    struct statfs fileSystem;
    return ::fstatfs(fd, &fileSystem) == 0 && fileSystem.f_type == PtsFileSystem;
}

// Low latency where the driver offers it; the flags found, to be put back
// at close. Nothing when the line has no such setting (a pseudo-terminal).
std::optional<int> requestLowLatency(int fd)
{
#if defined(__linux__) && defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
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
#else
    (void)fd;
    return std::nullopt;
#endif
}

void restoreSerialFlags(int fd, int flags)
{
#if defined(__linux__) && defined(TIOCGSERIAL)
    struct serial_struct serial;
    std::memset(&serial, 0, sizeof serial);
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags = flags;
        ::ioctl(fd, TIOCSSERIAL, &serial);
    }
#else
    (void)fd;
    (void)flags;
#endif
}

}  // namespace

bool SerialPort::openLine(const char* name, bool& inUse)
{
    // O_NONBLOCK: a blocking open of a line whose current settings lack
    // CLOCAL waits for carrier detect, forever on an adapter without DCD.
    int candidate = name ? ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    // Two programs on one line read each other's replies. The advisory lock
    // refuses a second run, root's too, and is never waited for; TIOCEXCL
    // (see isPseudoTerminal) refuses the open of another user's program.
    inUse = candidate < 0 && errno == EBUSY;
    if (candidate >= 0 && ::flock(candidate, LOCK_EX | LOCK_NB) != 0) {
        inUse = errno == EWOULDBLOCK;
        closeQuietly(candidate);
        candidate = -1;
    }
    const bool takeExclusive = candidate >= 0 && !isPseudoTerminal(candidate);
    bool ok = candidate >= 0 && (!takeExclusive || ::ioctl(candidate, TIOCEXCL) == 0)
              && ::tcflush(candidate, TCIFLUSH) == 0 && applyLineSettings(candidate)
              && ::fcntl(candidate, F_SETOWN, ::getpid()) == 0 && makeBlocking(candidate);
    if (!ok) {
        if (candidate >= 0 && takeExclusive)
            ::ioctl(candidate, TIOCNXCL);
        closeQuietly(candidate);
        return false;
    }
    fd = candidate;
    exclusive = takeExclusive;
    previousSerialFlags = requestLowLatency(fd);
    return true;
}

void SerialPort::closeLine()
{
    if (fd < 0)
        return;
    if (previousSerialFlags)
        restoreSerialFlags(fd, *previousSerialFlags);
    if (exclusive)
        ::ioctl(fd, TIOCNXCL);
    previousSerialFlags.reset();
    exclusive = false;
    closeQuietly(fd);
    fd = -1;
}

SerialPort::LineInput SerialPort::awaitInput(Clock::time_point until, std::size_t& count, std::string& cause)
{
    for (;;) {
        const int ready = awaitReady(fd, POLLIN, until);
        if (ready == 0)
            return LineInput::Quiet;
        if (ready < 0) {
            cause = std::strerror(errno);
            return LineInput::Lost;
        }
        // A hang-up comes as POLLHUP with a read of 0 or EIO behind it.
        const ssize_t n = ::read(fd, input.data(), input.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            cause = n == 0 ? "hang-up" : std::strerror(errno);
            return LineInput::Lost;
        }
        count = static_cast<std::size_t>(n);
        return LineInput::Bytes;
    }
}

std::optional<std::size_t> SerialPort::writeSome(const UInt08* bytes, std::size_t count, std::string& cause)
{
    for (;;) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR) {
            cause = std::strerror(errno);
            return std::nullopt;
        }
    }
}

std::size_t SerialPort::queuedInput()
{
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0)
        return 0;
    return static_cast<std::size_t>(waiting);
}

void SerialPort::discardQueued()
{
    ::tcflush(fd, TCIOFLUSH);
}
