// The TCP link: a numeric IPv4 address and port, the request line sent in one piece.
#include "Links/TcpPort.h"

#include "Ground/Ground.h"
#include "Ground/Trace.h"
#include "Links/LinkSupport.h"
#include "Links/TcpAddress.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

using LinkSupport::closeQuietly;
using LinkSupport::coutPortLine;
using LinkSupport::makeBlocking;
using LinkSupport::awaitReady;
using LinkSupport::tracePurged;

namespace {

// Bytes collected before they go out without waiting for a read. A request
// line is at most 146 bytes, so this only bounds a caller that never reads.
constexpr std::size_t MaxPending = 4096;

using Clock = std::chrono::steady_clock;

// A gateway switched off behind a router never answers the connection
// attempt, and the system would retry it for minutes, which a user cannot
// tell from a hang. The attempt gets the time a reply gets.
// Connects within the timeout; the socket is blocking again afterwards.
bool connectWithin(int sock, const struct sockaddr_in& server, std::chrono::milliseconds timeout)
{
    const int flags = ::fcntl(sock, F_GETFL);
    if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    if (::connect(sock, reinterpret_cast<const struct sockaddr*>(&server), sizeof server) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return false;
        if (awaitReady(sock, POLLOUT, Clock::now() + timeout) <= 0)
            return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return false;
    }
    return makeBlocking(sock);
}

}  // namespace

TcpPort::TcpPort(const LinkTimeouts& linkTimeouts) : timeouts(linkTimeouts) {}

TcpPort::~TcpPort()
{
    close();
}

bool TcpPort::open(const char* name)
{
    close();
    const std::string given = name ? name : "";
    const std::optional<TcpAddress> address = parseTcpAddress(given);
    if (!address)
        return false;
    const std::string& host = address->host;
    const std::uint16_t portNumber = address->port;

    sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        coutPortLine(given, "Socket creation failure.");
        close();
        return false;
    }

    // Reads wait in poll, which keeps the reply's deadline, and never block
    // in recv; the receive timeout is the socket's own bound all the same.
    struct timeval timeout;
    timeout.tv_sec = static_cast<time_t>(timeouts.tcpReply.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>(timeouts.tcpReply.count() % 1000 * 1000);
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
    if (!connectWithin(sock, server, timeouts.tcpReply)) {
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
    replyDeadline.reset();
}

void TcpPort::writeByte(UInt08 byte)
{
    if (sock < 0)
        return;
    pending.push_back(byte);
    if (pending.size() >= MaxPending)
        flush();
}

LinkRead TcpPort::readByte(UInt08& byte)
{
    flush();
    if (sock < 0)
        return LinkRead::ReceiveError;
    if (inputBegin < inputEnd) {
        byte = input[inputBegin++];
        return LinkRead::Byte;
    }
    // Counted from the request when there is one, so that a peer that
    // sends a blank line now and then cannot hold the exchange open.
    const bool withinReply = replyDeadline.has_value();
    const auto waitEnd = withinReply ? *replyDeadline : Clock::now() + timeouts.tcpReply;
    ssize_t received = -1;
    bool expired = false;
    for (;;) {
        const int ready = awaitReady(sock, POLLIN, waitEnd);
        if (ready <= 0) {
            expired = ready == 0;
            break;
        }
        received = ::recv(sock, input.data(), input.size(), MSG_DONTWAIT);
        if (received >= 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    if (received > 0) {
        inputBegin = 0;
        inputEnd = static_cast<std::size_t>(received);
        byte = input[inputBegin++];
        return LinkRead::Byte;
    }
    // Whatever ended the read, the link is closed. After a timeout the client
    // may open it again; after anything else the link is taken as dead.
    const LinkRead result = received == 0 ? LinkRead::PeerClosed
                            : !expired    ? LinkRead::ReceiveError
                            : withinReply ? LinkRead::Deadline
                                          : LinkRead::Silence;
    if (result == LinkRead::PeerClosed) {
        coutMessage("Connection closed by server.");
        Trace::event("closed by the gateway");
    } else {
        coutMessage("Socket receive failure.");
        if (expired) {
            Trace::event("timeout after " + printSeconds(timeouts.tcpReply) + " s");
            Trace::event("closed after the timeout");
        } else {
            Trace::event("closed on receive failure");
        }
    }
    close();
    return result;
}

bool TcpPort::takeIfNext(UInt08 expected)
{
    if (sock < 0)
        return false;
    if (inputBegin < inputEnd) {
        if (input[inputBegin] != expected)
            return false;
        ++inputBegin;
        return true;
    }
    // Only a peek: a close or an error behind the reply is for the next
    // read to report.
    if (awaitReady(sock, POLLIN, Clock::now() + LinkSupport::FollowingByteWait) <= 0)
        return false;
    UInt08 next = 0;
    if (::recv(sock, &next, 1, MSG_PEEK | MSG_DONTWAIT) != 1 || next != expected)
        return false;
    return ::recv(sock, &next, 1, MSG_DONTWAIT) == 1;
}

void TcpPort::beginReply()
{
    replyDeadline = Clock::now() + timeouts.tcpReply;
}

void TcpPort::purge()
{
    replyDeadline.reset();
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
