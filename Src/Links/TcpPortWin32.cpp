// The TCP link on Windows through Winsock: a numeric IPv4 address and port,
// the request line sent in one piece.
#include "Links/TcpPort.h"

#include "Ground/Ground.h"
#include "Ground/Trace.h"
#include "Links/LinkSupport.h"

#include <cstdint>
#include <cstdlib>

#include <chrono>

#include <winsock2.h>
#include <ws2tcpip.h>

using LinkSupport::coutPortLine;
using LinkSupport::tracePurged;

namespace {

// Bytes collected before they go out without waiting for a read. A request
// line is at most 146 bytes, so this only bounds a caller that never reads.
constexpr std::size_t MaxPending = 4096;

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
        const auto left = until - Clock::now();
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

// A gateway switched off behind a router never answers the connection
// attempt, and the system would retry it for many seconds, which a user
// cannot tell from a hang. The attempt gets the time a reply gets.
// Connects within the timeout; the socket is blocking again afterwards.
bool connectWithin(SOCKET sock, const sockaddr_in& server, std::chrono::milliseconds timeout)
{
    if (!setBlocking(sock, false))
        return false;
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK)
            return false;
        if (awaitSocket(sock, true, Clock::now() + timeout) != Readiness::Ready)
            return false;
        int error = 0;
        int size = sizeof error;
        if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error != 0)
            return false;
    }
    return setBlocking(sock, true);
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
    const std::size_t colon = given.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = given.substr(0, colon);
    const std::string portText = given.substr(colon + 1);
    // strtol reads up to the first non-digit, so "80:90" is port 80 and a
    // text without digits is port 0 (which then fails to connect).
    const auto portNumber = static_cast<std::uint16_t>(std::strtol(portText.c_str(), nullptr, 10));

    // Not inherited: a program that durevu started must not keep the
    // gateway's connection open.
    const SOCKET created = startWinsock() ? ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                                         WSA_FLAG_NO_HANDLE_INHERIT)
                                          : INVALID_SOCKET;
    if (created == INVALID_SOCKET) {
        coutPortLine(given, "Socket creation failure.");
        return false;
    }
    sock = created;

    // Reads wait in select, which keeps the reply's deadline, and never
    // block in recv; the receive timeout is the socket's own bound all the
    // same.
    const DWORD timeout = static_cast<DWORD>(timeouts.tcpReply.count());
    if (::setsockopt(created, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout)
        != 0) {
        coutPortLine(given, "Set socket option failure: " + std::to_string(::WSAGetLastError()) + ".");
        close();
        return false;
    }

    // No name lookup: a host name becomes INADDR_NONE and the connect fails.
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = ::htons(portNumber);
    server.sin_addr.s_addr = ::inet_addr(host.c_str());
    if (!connectWithin(created, server, timeouts.tcpReply)) {
        coutPortLine(given, "Unable to connect to server.");
        close();
        return false;
    }
    portName = given;
    return true;
}

void TcpPort::close()
{
    if (sock == NoSocket)
        return;
    flush();
    ::closesocket(static_cast<SOCKET>(sock));
    sock = NoSocket;
    pending.clear();
    inputBegin = inputEnd = 0;
    replyDeadline.reset();
}

void TcpPort::writeByte(UInt08 byte)
{
    if (sock == NoSocket)
        return;
    pending.push_back(byte);
    if (pending.size() >= MaxPending)
        flush();
}

LinkRead TcpPort::readByte(UInt08& byte)
{
    flush();
    if (sock == NoSocket)
        return LinkRead::ReceiveError;
    if (inputBegin < inputEnd) {
        byte = input[inputBegin++];
        return LinkRead::Byte;
    }
    // Counted from the request when there is one, so that a peer that
    // sends a blank line now and then cannot hold the exchange open.
    const bool inExchange = replyDeadline.has_value();
    const auto waitEnd = inExchange ? *replyDeadline : Clock::now() + timeouts.tcpReply;
    const SOCKET native = static_cast<SOCKET>(sock);
    const Readiness ready = awaitSocket(native, false, waitEnd);
    int received = SOCKET_ERROR;
    if (ready == Readiness::Ready)
        received = ::recv(native, reinterpret_cast<char*>(input.data()), static_cast<int>(input.size()), 0);
    if (received > 0) {
        inputBegin = 0;
        inputEnd = static_cast<std::size_t>(received);
        byte = input[inputBegin++];
        return LinkRead::Byte;
    }
    // Whatever ended the read, the link is closed. After a timeout the client
    // may open it again; after anything else the link is taken as dead.
    const bool expired = ready == Readiness::TimeUp;
    LinkRead result = LinkRead::ReceiveError;
    if (received == 0) {
        coutMessage("Connection closed by server.");
        Trace::event("closed by the gateway");
        result = LinkRead::PeerClosed;
    } else {
        coutMessage("Socket receive failure.");
        if (expired) {
            Trace::event("timeout after " + printSeconds(timeouts.tcpReply) + " s");
            Trace::event("closed after the timeout");
            result = inExchange ? LinkRead::Deadline : LinkRead::Silence;
        } else {
            Trace::event("closed on receive failure");
        }
    }
    close();
    return result;
}

bool TcpPort::takeIfNext(UInt08 expected)
{
    if (sock == NoSocket)
        return false;
    if (inputBegin < inputEnd) {
        if (input[inputBegin] != expected)
            return false;
        ++inputBegin;
        return true;
    }
    // Only a peek: a close or an error behind the reply is for the next
    // read to report.
    const SOCKET native = static_cast<SOCKET>(sock);
    if (awaitSocket(native, false, Clock::now() + LinkSupport::FollowingByteWait) != Readiness::Ready)
        return false;
    char next = 0;
    if (::recv(native, &next, 1, MSG_PEEK) != 1 || static_cast<UInt08>(next) != expected)
        return false;
    return ::recv(native, &next, 1, 0) == 1;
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
    if (sock == NoSocket || pending.empty())
        return;
    std::size_t sent = 0;
    while (sent < pending.size()) {
        // Winsock raises no signal for a peer that closed or reset.
        const int n = ::send(static_cast<SOCKET>(sock), reinterpret_cast<const char*>(pending.data() + sent),
                             static_cast<int>(pending.size() - sent), 0);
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
