// The serial line on POSIX: a raw line taken for this process alone. What
// only a particular system can answer (is this a pseudo-terminal, the
// driver's latency) is asked through Links/SerialLineSystem.h.
#include "Links/SerialPort.h"

#include "Ground/Descriptors.h"
#include "Links/SerialLineSystem.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using Descriptors::awaitReady;
using Descriptors::closeQuietly;
using Descriptors::makeBlocking;
using SerialLineSystem::isPseudoTerminal;

// What the open changed on the line, to be put back at close.
struct SerialPort::LineChanges {
    // TIOCEXCL was set (never on a pseudo-terminal, see openLine).
    bool exclusive = false;
    // The driver's flags before low latency was asked for.
    std::optional<int> previousSerialFlags;
};

void SerialPort::LineChangesEnd::operator()(LineChanges* changes) const
{
    delete changes;
}

namespace {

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

}  // namespace

bool SerialPort::openLine(const char* name, bool& inUse)
{
    // O_NONBLOCK: a blocking open of a line whose current settings lack
    // CLOCAL waits for carrier detect, forever on an adapter without DCD.
    int candidate = name ? ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    // Two programs on one line read each other's replies. The advisory lock
    // refuses a second run, root's too, and is never waited for; TIOCEXCL
    // refuses the open of another user's program. A pseudo-terminal keeps
    // TIOCEXCL after our descriptor is gone as long as its other side is
    // open, so a killed run would lock out every later run of a user who is
    // not root; a real line forgets it at its last close.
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
    changes.reset(new LineChanges{takeExclusive, SerialLineSystem::requestLowLatency(fd)});
    return true;
}

void SerialPort::closeLine()
{
    if (fd == NoFile)
        return;
    if (changes && changes->previousSerialFlags)
        SerialLineSystem::restoreSerialFlags(fd, *changes->previousSerialFlags);
    if (changes && changes->exclusive)
        ::ioctl(fd, TIOCNXCL);
    changes.reset();
    closeQuietly(fd);
    fd = NoFile;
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
