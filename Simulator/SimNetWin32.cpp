// The simulator's links on Windows: Winsock sockets, served by one WSAPoll.
// There is no pseudo-terminal here (SimPtyWin32.cpp), so every handle is a
// socket.
#include "SimNet.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>

namespace gwsim::net {

namespace {

SOCKET socketOf(Handle handle) { return static_cast<SOCKET>(handle); }

bool setNonBlocking(SOCKET socket)
{
    u_long on = 1;
    return ioctlsocket(socket, FIONBIO, &on) == 0;
}

// Winsock must be started once before the first socket; it stays for the
// life of the program.
bool startWinsock()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

long transferred(int result)
{
    if (result > 0) return result;
    if (result == 0) return PeerClosed;
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR ? NothingNow : Broken;
}

// The largest piece one call moves: Winsock counts in int.
int pieceOf(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1 << 30)); }

}  // namespace

std::string lastError()
{
    const int error = WSAGetLastError();
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string message(text, length);
    // The system's text ends with a full stop and a line end; ours add their own.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'
                                || message.back() == ' '))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : message;
}

Handle listenLoopback(std::uint16_t port, std::uint16_t& boundPort, std::string& error)
{
    if (!startWinsock()) {
        error = "Cannot create a TCP socket: Winsock did not start.";
        return NoHandle;
    }
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        error = "Cannot create a TCP socket: " + lastError() + ".";
        return NoHandle;
    }
    // Not SO_REUSEADDR: on Windows it would let a second simulator take a
    // port that one already serves. Exclusive use is what Windows offers
    // instead.
    BOOL on = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0
        || !setNonBlocking(listener) || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        error = "Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + lastError() + ".";
        closesocket(listener);
        return NoHandle;
    }
    boundPort = ntohs(address.sin_port);
    return static_cast<Handle>(listener);
}

Handle acceptConnection(Handle listener)
{
    for (;;) {
        SOCKET connection = ::accept(socketOf(listener), nullptr, nullptr);
        if (connection == INVALID_SOCKET) return NoHandle;
        if (setNonBlocking(connection)) return static_cast<Handle>(connection);
        closesocket(connection);
    }
}

void sendWithoutDelay(Handle socket)
{
    BOOL on = TRUE;
    setsockopt(socketOf(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void resetOnClose(Handle socket)
{
    linger abort{1, 0};
    setsockopt(socketOf(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
}

void closeSocket(Handle socket) { closesocket(socketOf(socket)); }

long receiveSome(Handle handle, bool, char* buffer, std::size_t size)
{
    return transferred(::recv(socketOf(handle), buffer, pieceOf(size), 0));
}

// Winsock raises no signal for a peer that has gone: send just fails.
long sendSome(Handle handle, bool, const char* data, std::size_t size)
{
    return transferred(::send(socketOf(handle), data, pieceOf(size), 0));
}

int waitReady(std::vector<Waited>& handles, std::chrono::nanoseconds wait)
{
    // Whole milliseconds, rounded up: a wait rounded down to 0 would spin
    // while a paced reply character is not yet due.
    const auto millis = std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, std::chrono::nanoseconds{}));
    const int timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(millis.count(), 1000 * 1000));
    if (handles.empty()) {
        Sleep(static_cast<DWORD>(timeout));
        return 0;
    }
    std::vector<WSAPOLLFD> fds;
    fds.reserve(handles.size());
    for (const Waited& waited : handles)
        fds.push_back({socketOf(waited.handle), static_cast<SHORT>(POLLRDNORM | (waited.wantWrite ? POLLWRNORM : 0)), 0});
    const int ready = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout);
    if (ready == SOCKET_ERROR) return -1;
    for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
        handles[i].readable = (fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0;
        handles[i].writable = (fds[i].revents & POLLWRNORM) != 0;
    }
    return ready;
}

}  // namespace gwsim::net
