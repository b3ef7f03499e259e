// The two links to the gateway: a raw serial line and a TCP connection.
#include "IODevice.h"

#include "Ground.h"
#include "Trace.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <chrono>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

namespace {

void coutPortLine(const std::string& name, const std::string& text)
{
    coutLine(std::string(ProgramName) + ": Port: \"" + name + "\": " + text);
}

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
    settings.c_cc[VTIME] = 10;
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

// The descriptor was opened non-blocking so that open cannot wait for a
// carrier; every later read must block for the VTIME gap again.
bool makeBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Closes a descriptor without caring about the result: the caller has
// already decided that it is done with it.
void closeQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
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

void tracePurged(std::size_t count)
{
    // Nearly every exchange purges; only the purges that threw something
    // away say anything about the line.
    if (count > 0 && Trace::active())
        Trace::event("purged " + std::to_string(count) + " bytes");
}

}  // namespace

// ------------------------------------------------------------------ IODevice

void IODevice::writeBytes(const UInt08* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        writeByte(bytes[i]);
}

// ---------------------------------------------------------------- SerialPort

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
                Trace::event("timeout after 1 s");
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

// ------------------------------------------------------------------- TcpPort

namespace {

// Bytes collected before they go out without waiting for a read. A request
// line is at most 146 bytes, so this only bounds a caller that never reads.
constexpr std::size_t MaxPending = 4096;

// A gateway switched off behind a router never answers the connection
// attempt, and the system would retry it for minutes, which a user cannot
// tell from a hang. The attempt gets the time a reply gets.
constexpr std::chrono::milliseconds ConnectTimeout{3000};

// Connects within ConnectTimeout; the socket is blocking again afterwards.
bool connectWithin(int sock, const struct sockaddr_in& server)
{
    const int flags = ::fcntl(sock, F_GETFL);
    if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    if (::connect(sock, reinterpret_cast<const struct sockaddr*>(&server), sizeof server) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + ConnectTimeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            struct pollfd waiting = {sock, POLLOUT, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready > 0)
                break;
            if (ready == 0 || errno != EINTR)
                return false;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return false;
    }
    return makeBlocking(sock);
}

}  // namespace

TcpPort::~TcpPort()
{
    close();
}

bool TcpPort::open(const char* name)
{
    close();
    timedOut = false;
    const std::string given = name ? name : "";
    const std::size_t colon = given.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = given.substr(0, colon);
    const std::string portText = given.substr(colon + 1);
    // strtol reads up to the first non-digit, so "80:90" is port 80 and a
    // text without digits is port 0 (which then fails to connect).
    const auto portNumber = static_cast<std::uint16_t>(std::strtol(portText.c_str(), nullptr, 10));

    sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        coutPortLine(given, "Socket creation failure.");
        close();
        return false;
    }

    struct timeval timeout;
    timeout.tv_sec = 3;
    timeout.tv_usec = 0;
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        coutPortLine(given, "Set socket option failure: " + std::to_string(errno) + ".");
        close();
        return false;
    }

    // No name lookup: a host name becomes INADDR_NONE and the connect fails.
    struct sockaddr_in server;
    std::memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_port = htons(portNumber);
    server.sin_addr.s_addr = ::inet_addr(host.c_str());
    if (!connectWithin(sock, server)) {
        coutPortLine(given, "Unable to connect to server.");
        close();
        return false;
    }
    portName = given;
    return true;
}

void TcpPort::close()
{
    if (sock < 0)
        return;
    flush();
    closeQuietly(sock);
    sock = -1;
    pending.clear();
    inputBegin = inputEnd = 0;
}

void TcpPort::writeByte(UInt08 byte)
{
    if (sock < 0)
        return;
    pending.push_back(byte);
    if (pending.size() >= MaxPending)
        flush();
}

bool TcpPort::readByte(UInt08& byte)
{
    flush();
    if (sock < 0)
        return false;
    if (inputBegin < inputEnd) {
        byte = input[inputBegin++];
        return true;
    }
    ssize_t received;
    do
        received = ::recv(sock, input.data(), input.size(), 0);
    while (received < 0 && errno == EINTR);
    if (received > 0) {
        inputBegin = 0;
        inputEnd = static_cast<std::size_t>(received);
        byte = input[inputBegin++];
        return true;
    }
    // Whatever ended the read, the link is closed. After a timeout the client
    // may open it again; after anything else the link is taken as dead.
    const int error = errno;
    timedOut = received < 0 && (error == EAGAIN || error == EWOULDBLOCK);
    if (received == 0) {
        coutLine(std::string(ProgramName) + ": Connection closed by server.");
        Trace::event("closed by the gateway");
    } else {
        coutLine(std::string(ProgramName) + ": Socket receive failure.");
        if (error == EAGAIN || error == EWOULDBLOCK) {
            Trace::event("timeout after 3 s");
            Trace::event("closed after the timeout");
        } else {
            Trace::event("closed on receive failure");
        }
    }
    close();
    return false;
}

void TcpPort::purge()
{
    tracePurged(inputEnd - inputBegin);
    inputBegin = inputEnd = 0;
}

void TcpPort::flush()
{
    if (sock < 0 || pending.empty())
        return;
    std::size_t sent = 0;
    while (sent < pending.size()) {
        // MSG_NOSIGNAL: a peer that closed or reset must not end the program.
        ssize_t n = ::send(sock, pending.data() + sent, pending.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                coutPortLine(portName, "Socket send failure.");
            coutPortLine(portName, "Send data failure.");
            Trace::event("closed on send failure");
            // Dropped first, so that close does not try to send them again.
            pending.clear();
            close();
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
    pending.clear();
}
