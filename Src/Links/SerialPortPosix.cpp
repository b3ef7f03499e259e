// The serial-line link: a raw line taken for this process alone.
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
using LinkSupport::coutPortLine;
using LinkSupport::makeBlocking;
using LinkSupport::awaitReady;
using LinkSupport::tracePurged;

namespace {

using Clock = std::chrono::steady_clock;

// A line counts as quiet after this much silence: some hundred character
// times at 57600 baud, so a reply still on its way has shown itself, and
// short enough that a user does not notice it.
constexpr std::chrono::milliseconds QuietGap{20};
// A line that chatters without end is taken as it is after this long.
constexpr std::chrono::milliseconds LongestQuietWait{250};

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

SerialPort::SerialPort(const LinkTimeouts& linkTimeouts) : timeouts(linkTimeouts) {}

SerialPort::~SerialPort()
{
    release();
}

bool SerialPort::open(const char* name)
{
    close();
    const std::string given = name ? name : "";

    // O_NONBLOCK: a blocking open of a line whose current settings lack
    // CLOCAL waits for carrier detect, forever on an adapter without DCD.
    int candidate = name ? ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    // Two programs on one line read each other's replies. The advisory lock
    // refuses a second run, root's too, and is never waited for; TIOCEXCL
    // (see isPseudoTerminal) refuses the open of another user's program.
    bool inUse = candidate < 0 && errno == EBUSY;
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
        coutPortLine(given, inUse ? "In use by another program." : "Open failure.");
        return false;
    }
    fd = candidate;
    portName = given;
    exclusive = takeExclusive;
    previousSerialFlags = requestLowLatency(fd);
    waitForQuiet();
    return true;
}

void SerialPort::waitForQuiet()
{
    const auto giveUp = Clock::now() + LongestQuietWait;
    std::size_t discarded = 0;
    while (fd >= 0 && Clock::now() < giveUp) {
        // Quiet, or a hang-up, which the first exchange will report.
        if ((awaitReady(fd, POLLIN, Clock::now() + QuietGap) & POLLIN) == 0)
            break;
        const ssize_t n = ::read(fd, input.data(), input.size());
        if (n <= 0)
            break;
        discarded += static_cast<std::size_t>(n);
    }
    tracePurged(discarded);
}

void SerialPort::restoreLine()
{
    if (fd < 0)
        return;
    if (previousSerialFlags)
        restoreSerialFlags(fd, *previousSerialFlags);
    if (exclusive)
        ::ioctl(fd, TIOCNXCL);
    previousSerialFlags.reset();
    exclusive = false;
}

void SerialPort::close()
{
    if (fd < 0)
        return;
    purge();
    release();
}

void SerialPort::release()
{
    restoreLine();
    closeQuietly(fd);
    fd = -1;
    inputBegin = inputEnd = 0;
    replyDeadline.reset();
}

void SerialPort::loseLine(const char* cause)
{
    coutPortLine(portName, "Line lost.");
    Trace::event(std::string("line lost (") + cause + ")");
    // Nothing is left to purge on a line that is gone.
    release();
}

void SerialPort::writeByte(UInt08 byte)
{
    writeBytes(&byte, 1);
}

void SerialPort::writeBytes(const UInt08* bytes, std::size_t count)
{
    // A write that took nothing is left alone rather than tried again
    // without end; the reply's timeout then tells.
    std::size_t written = 0;
    while (fd >= 0 && written < count) {
        const ssize_t n = ::write(fd, bytes + written, count - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            loseLine(std::strerror(errno));
            return;
        }
        if (n == 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

void SerialPort::beginReply()
{
    replyDeadline = Clock::now() + timeouts.serialDeadline();
}

bool SerialPort::readByte(UInt08& byte)
{
    if (fd < 0)
        return false;
    if (inputBegin < inputEnd) {
        byte = input[inputBegin++];
        return true;
    }
    // The silence is measured from the last byte received, as a serial
    // line's inter-character timer does.
    const auto silenceEnd = Clock::now() + timeouts.serialSilence;
    const bool deadlineFirst = replyDeadline && *replyDeadline < silenceEnd;
    const auto waitEnd = deadlineFirst ? *replyDeadline : silenceEnd;
    for (;;) {
        const int ready = awaitReady(fd, POLLIN, waitEnd);
        if (ready == 0) {
            Trace::event(deadlineFirst ? "deadline of " + printSeconds(timeouts.serialDeadline()) + " s passed"
                                       : "timeout after " + printSeconds(timeouts.serialSilence) + " s");
            byte = 0;
            return false;
        }
        if (ready < 0) {
            loseLine(std::strerror(errno));
            byte = 0;
            return false;
        }
        // A hang-up comes as POLLHUP with a read of 0 or EIO behind it.
        const ssize_t n = ::read(fd, input.data(), input.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            loseLine(n == 0 ? "hang-up" : std::strerror(errno));
            byte = 0;
            return false;
        }
        inputBegin = 0;
        inputEnd = static_cast<std::size_t>(n);
        byte = input[inputBegin++];
        return true;
    }
}

bool SerialPort::takeIfNext(UInt08 expected)
{
    if (fd < 0)
        return false;
    if (inputBegin == inputEnd) {
        if ((awaitReady(fd, POLLIN, Clock::now() + LinkSupport::FollowingByteWait) & POLLIN) == 0)
            return false;
        const ssize_t n = ::read(fd, input.data(), input.size());
        if (n <= 0)
            return false;  // a lost line is for the next read to find
        inputBegin = 0;
        inputEnd = static_cast<std::size_t>(n);
    }
    if (input[inputBegin] != expected)
        return false;
    ++inputBegin;
    return true;
}

void SerialPort::purge()
{
    replyDeadline.reset();
    if (fd < 0)
        return;
    int waiting = 0;
    if (Trace::active() && ::ioctl(fd, FIONREAD, &waiting) != 0)
        waiting = 0;
    tracePurged(inputEnd - inputBegin + static_cast<std::size_t>(waiting));
    inputBegin = inputEnd = 0;
    ::tcflush(fd, TCIOFLUSH);
}
