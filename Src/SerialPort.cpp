// The serial-line link: a raw line taken for this process alone.
#include "SerialPort.h"

#include "LinkSupport.h"
#include "Trace.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using LinkSupport::closeQuietly;
using LinkSupport::coutPortLine;
using LinkSupport::makeBlocking;
using LinkSupport::tracePurged;

namespace {

// How long the line may stay silent before a device counts as silent.
constexpr int ReplyGapSeconds = 1;

// A raw 57600 8N1 line without flow control. The settings are built from
// zero on purpose: whatever a previous user left on the line must not
// survive (echo, CR/NL translation, XON/XOFF would all corrupt frames).
// VMIN 0 with VTIME 10 makes every one-byte read give up after 1 s of
// silence, which is the serial link's reply timeout.
bool applyLineSettings(int fd)
{
    struct termios settings;
    std::memset(&settings, 0, sizeof settings);
    settings.c_cflag = B57600 | CS8 | CLOCAL | CREAD;
    settings.c_iflag = IGNPAR;
    settings.c_oflag = 0;
    settings.c_lflag = 0;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = ReplyGapSeconds * 10;  // in tenths of a second
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

// Gives a line that we took for ourselves free again before closing it. A
// pseudo-terminal whose other side stays open keeps TIOCEXCL after our close
// and would refuse every later run of a user who is not root.
void releaseLine(int fd)
{
    if (fd < 0)
        return;
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

}  // namespace

SerialPort::~SerialPort()
{
    releaseLine(fd);
}

bool SerialPort::open(const char* name)
{
    close();
    const std::string given = name ? name : "";

    // O_NONBLOCK: a blocking open of a line whose current settings lack
    // CLOCAL waits for carrier detect, forever on an adapter without DCD.
    int candidate = name ? ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
    // Two programs on one line read each other's replies. TIOCEXCL refuses
    // the open of another user (EBUSY), the advisory lock also a second run
    // as root, which TIOCEXCL lets through. The lock is not waited for.
    bool inUse = candidate < 0 && errno == EBUSY;
    if (candidate >= 0 && ::flock(candidate, LOCK_EX | LOCK_NB) != 0) {
        inUse = errno == EWOULDBLOCK;
        closeQuietly(candidate);
        candidate = -1;
    }
    bool ok = candidate >= 0 && ::ioctl(candidate, TIOCEXCL) == 0 && ::tcflush(candidate, TCIFLUSH) == 0
              && applyLineSettings(candidate) && ::fcntl(candidate, F_SETOWN, ::getpid()) == 0
              && makeBlocking(candidate);
    if (!ok) {
        releaseLine(candidate);
        coutPortLine(given, inUse ? "In use by another program." : "Open failure.");
        return false;
    }
    fd = candidate;
    portName = given;
    return true;
}

void SerialPort::close()
{
    if (fd < 0)
        return;
    purge();
    releaseLine(fd);
    fd = -1;
    inputBegin = inputEnd = 0;
}

void SerialPort::writeByte(UInt08 byte)
{
    writeBytes(&byte, 1);
}

void SerialPort::writeBytes(const UInt08* bytes, std::size_t count)
{
    // The caller learns of a dead line from the next read; a write that
    // took nothing is left alone rather than tried again without end.
    std::size_t written = 0;
    while (fd >= 0 && written < count) {
        const ssize_t n = ::write(fd, bytes + written, count - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close();
            Trace::event("closed on write failure");
            return;
        }
        if (n == 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

bool SerialPort::readByte(UInt08& byte)
{
    if (fd < 0)
        return false;
    if (inputBegin == inputEnd) {
        // VMIN 0 makes the read return as soon as anything is there, so the
        // 1 s of silence is still measured from the last byte received.
        const ssize_t n = ::read(fd, input.data(), input.size());
        if (n <= 0) {
            if (n == 0)
                Trace::event("timeout after " + std::to_string(ReplyGapSeconds) + " s");
            byte = 0;
            return false;
        }
        inputBegin = 0;
        inputEnd = static_cast<std::size_t>(n);
    }
    byte = input[inputBegin++];
    return true;
}

void SerialPort::purge()
{
    if (fd < 0)
        return;
    int waiting = 0;
    if (Trace::active() && ::ioctl(fd, FIONREAD, &waiting) != 0)
        waiting = 0;
    tracePurged(inputEnd - inputBegin + static_cast<std::size_t>(waiting));
    inputBegin = inputEnd = 0;
    ::tcflush(fd, TCIOFLUSH);
}
