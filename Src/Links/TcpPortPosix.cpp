// The TCP link on POSIX: its socket calls.
#include "Links/TcpPort.h"

#include "Ground/Descriptors.h"
#include "Links/LinkSupport.h"
#include "Links/TcpAddress.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

using Descriptors::awaitReady;
using Descriptors::closeQuietly;

using Clock = std::chrono::steady_clock;

// Carries one IPv4 stream connection over POSIX sockets, its methods sharing the descriptor in
// sock. createSocket fills it, startConnect makes it non-blocking and begins the connection,
// awaitConnected settles a pending one by a deadline, and makeSocketBlocking ends the non-blocking
// phase. Input then arrives through awaitInput in the shared input buffer, or as one expected byte
// through takeArrivingIf; output leaves through sendSome. closeSocket puts sock back to NoSocket.
bool TcpPort::createSocket()
{
    const int created = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (created < 0)
        return false;
    sock = created;
    return true;
}

bool TcpPort::setReceiveTimeout(int& error)
{
    struct timeval timeout;
    // The milliseconds are split into whole seconds and remaining microseconds: 2500 gives 2 and
    // 500000.
    timeout.tv_sec = static_cast<time_t>(timeouts.tcpReply.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>(timeouts.tcpReply.count() % 1000 * 1000);
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0)
        return true;
    error = errno;
    return false;
}

TcpPort::Connecting TcpPort::startConnect(const TcpAddress& address)
{
    // Must precede connect, which would otherwise block past any deadline given to awaitConnected.
    if (!Descriptors::makeNonBlocking(sock))
        return Connecting::Failed;
    // No name lookup: a host name becomes INADDR_NONE and the connect fails.
    struct sockaddr_in server;
    std::memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_port = htons(address.port);
    server.sin_addr.s_addr = ::inet_addr(address.host.c_str());
    if (::connect(sock, reinterpret_cast<const struct sockaddr*>(&server), sizeof server) == 0)
        return Connecting::Done;
    // An interrupted connect goes on in the background, so EINTR is as pending as EINPROGRESS.
    return errno == EINPROGRESS || errno == EINTR ? Connecting::Pending : Connecting::Failed;
}

bool TcpPort::awaitConnected(Clock::time_point until)
{
    if (awaitReady(sock, POLLOUT, until) <= 0)
        return false;
    // A refused connection also ends the wait; only SO_ERROR tells it from an established one.
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool TcpPort::makeSocketBlocking()
{
    return Descriptors::makeBlocking(sock);
}

void TcpPort::closeSocket()
{
    closeQuietly(sock);
    sock = NoSocket;
}

TcpPort::SocketInput TcpPort::awaitInput(Clock::time_point until, std::size_t& count)
{
    for (;;) {
        const int ready = awaitReady(sock, POLLIN, until);
        if (ready == 0)
            return SocketInput::TimeUp;
        if (ready < 0)
            return SocketInput::Failed;
        const ssize_t received = ::recv(sock, input.data(), input.size(), MSG_DONTWAIT);
        if (received > 0) {
            count = static_cast<std::size_t>(received);
            return SocketInput::Bytes;
        }
        if (received == 0)
            return SocketInput::Closed;
        // Readiness can prove false, and MSG_DONTWAIT then yields EAGAIN instead of blocking. The
        // loop waits again for the same deadline, so retries don't extend it.
        if (errno != EINTR && errno != EAGAIN)
            return SocketInput::Failed;
    }
}

bool TcpPort::takeArrivingIf(UInt08 expected)
{
    if (awaitReady(sock, POLLIN, Clock::now() + LinkSupport::FollowingByteWait) <= 0)
        return false;
    UInt08 next = 0;
    // Peeking leaves a different byte queued for the next awaitInput.
    if (::recv(sock, &next, 1, MSG_PEEK | MSG_DONTWAIT) != 1 || next != expected)
        return false;
    return ::recv(sock, &next, 1, MSG_DONTWAIT) == 1;
}

std::ptrdiff_t TcpPort::sendSome(const UInt08* bytes, std::size_t count)
{
    for (;;) {
        // MSG_NOSIGNAL: a peer that closed or reset must not end the program.
        const ssize_t n = ::send(sock, bytes, count, MSG_NOSIGNAL);
        // May be fewer bytes than count; the caller has to send the rest.
        if (n >= 0 || errno != EINTR)
            return n < 0 ? -1 : static_cast<std::ptrdiff_t>(n);
    }
}
