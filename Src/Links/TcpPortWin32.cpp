// The TCP link on Windows: its socket calls, through Winsock.
#include "Links/TcpPort.h"

#include "Ground/Interrupt.h"

#include "Links/LinkSupport.h"
#include "Links/TcpAddress.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

using Clock = std::chrono::steady_clock;

// Winsock must be started once per process before its first socket; it is
// never ended, the process's end does that.
bool startWinsock()
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

enum class Readiness { Ready, Failed, TimeUp };

// Waits until the socket can be read (or written, for a connect) or the
// moment has come. A connect that failed shows in the exception set, which
// select reports where WSAPoll of older Windows stays silent.
Readiness awaitSocket(SOCKET sock, bool forWriting, Clock::time_point until)
{
    for (;;) {
        // In slices, so that a Ctrl-C that ends the wait is seen at once.
        Interrupt::endIfWaitEnds();
        const auto left = std::min<Clock::duration>(until - Clock::now(),
                                                    std::chrono::milliseconds(Interrupt::WaitSliceMilliseconds));
        const auto micros = left <= Clock::duration::zero()
                                ? 0
                                : std::chrono::ceil<std::chrono::microseconds>(left).count();
        fd_set wanted;
        fd_set failed;
        FD_ZERO(&wanted);
        FD_ZERO(&failed);
        FD_SET(sock, &wanted);
        FD_SET(sock, &failed);
        timeval timeout;
        timeout.tv_sec = static_cast<long>(micros / 1000000);
        timeout.tv_usec = static_cast<long>(micros % 1000000);
        const int ready = forWriting ? ::select(0, nullptr, &wanted, &failed, &timeout)
                                     : ::select(0, &wanted, nullptr, &failed, &timeout);
        if (ready == SOCKET_ERROR)
            return Readiness::Failed;
        if (ready > 0)
            return FD_ISSET(sock, &wanted) ? Readiness::Ready : Readiness::Failed;
        if (Clock::now() >= until)
            return Readiness::TimeUp;
    }
}

bool setBlocking(SOCKET sock, bool blocking)
{
    u_long nonBlocking = blocking ? 0 : 1;
    return ::ioctlsocket(sock, FIONBIO, &nonBlocking) == 0;
}

}  // namespace

bool TcpPort::createSocket()
{
    // Not inherited: a program that durevu started must not keep the
    // gateway's connection open.
    const SOCKET created = startWinsock() ? ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                                         WSA_FLAG_NO_HANDLE_INHERIT)
                                          : INVALID_SOCKET;
    if (created == INVALID_SOCKET)
        return false;
    sock = created;
    return true;
}

bool TcpPort::setReceiveTimeout(int& error)
{
    const DWORD timeout = static_cast<DWORD>(timeouts.tcpReply.count());
    if (::setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                     sizeof timeout)
        == 0)
        return true;
    error = ::WSAGetLastError();
    return false;
}

TcpPort::Connecting TcpPort::startConnect(const TcpAddress& address)
{
    const SOCKET native = static_cast<SOCKET>(sock);
    if (!setBlocking(native, false))
        return Connecting::Failed;
    // No name lookup: a host name becomes INADDR_NONE and the connect fails.
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = ::htons(address.port);
    server.sin_addr.s_addr = ::inet_addr(address.host.c_str());
    if (::connect(native, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0)
        return Connecting::Done;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? Connecting::Pending : Connecting::Failed;
}

bool TcpPort::awaitConnected(Clock::time_point until)
{
    const SOCKET native = static_cast<SOCKET>(sock);
    if (awaitSocket(native, true, until) != Readiness::Ready)
        return false;
    int error = 0;
    int size = sizeof error;
    return ::getsockopt(native, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 && error == 0;
}

bool TcpPort::makeSocketBlocking()
{
    return setBlocking(static_cast<SOCKET>(sock), true);
}

void TcpPort::closeSocket()
{
    ::closesocket(static_cast<SOCKET>(sock));
    sock = NoSocket;
}

TcpPort::SocketInput TcpPort::awaitInput(Clock::time_point until, std::size_t& count)
{
    const SOCKET native = static_cast<SOCKET>(sock);
    const Readiness ready = awaitSocket(native, false, until);
    if (ready == Readiness::TimeUp)
        return SocketInput::TimeUp;
    if (ready == Readiness::Failed)
        return SocketInput::Failed;
    const int received = ::recv(native, reinterpret_cast<char*>(input.data()), static_cast<int>(input.size()), 0);
    if (received > 0) {
        count = static_cast<std::size_t>(received);
        return SocketInput::Bytes;
    }
    return received == 0 ? SocketInput::Closed : SocketInput::Failed;
}

bool TcpPort::takeArrivingIf(UInt08 expected)
{
    const SOCKET native = static_cast<SOCKET>(sock);
    if (awaitSocket(native, false, Clock::now() + LinkSupport::FollowingByteWait) != Readiness::Ready)
        return false;
    char next = 0;
    if (::recv(native, &next, 1, MSG_PEEK) != 1 || static_cast<UInt08>(next) != expected)
        return false;
    return ::recv(native, &next, 1, 0) == 1;
}

std::ptrdiff_t TcpPort::sendSome(const UInt08* bytes, std::size_t count)
{
    // Winsock raises no signal for a peer that closed or reset.
    const int n = ::send(static_cast<SOCKET>(sock), reinterpret_cast<const char*>(bytes), static_cast<int>(count), 0);
    return n < 0 ? -1 : n;
}
