// The simulator's links on POSIX: sockets and the pseudo-terminal's master
// are descriptors alike, served by one ppoll.
#include "SimNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace gwsim::net {

namespace {

// Turns system calls on descriptors into the handles, byte counts and readiness flags of SimNet.h.
// A listener from listenLoopback is watched with waitReady, acceptConnection then takes
// connections from it, and their bytes go through receiveSome and sendSome. Both of these pass
// their result to transferred, so sockets and the terminal's master report the same outcomes. The
// only state shared between calls is errno, which has to be read before another call can change
// it.
bool setNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int fdOf(Handle handle) { return static_cast<int>(handle); }

long transferred(ssize_t result)
{
    // Only a negative result consults errno: 12 stays 12, 0 becomes PeerClosed, and -1 with EAGAIN
    // becomes NothingNow, which leaves the link usable.
    if (result > 0) return static_cast<long>(result);
    if (result == 0) return PeerClosed;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? NothingNow : Broken;
}

}  // namespace

std::string lastError() { return std::strerror(errno); }

Handle listenLoopback(std::uint16_t port, std::uint16_t& boundPort, std::string& error)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        error = "Cannot create a TCP socket: " + lastError() + ".";
        return NoHandle;
    }
    int on = 1;
    // Lets a restarted simulator bind its port again while connections of the previous one are
    // still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // getsockname overwrites address with what was really bound; that is how a request for port 0
    // learns its port.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        !setNonBlocking(fd) || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // The message is built before the close, which could replace errno.
        error = "Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + lastError() + ".";
        ::close(fd);
        return NoHandle;
    }
    boundPort = ntohs(address.sin_port);
    return fd;
}

Handle acceptConnection(Handle listener)
{
    // A connection that cannot be made non-blocking is dropped and the next one tried; the loop
    // ends once accept has nothing to give.
    for (;;) {
        int fd = ::accept(fdOf(listener), nullptr, nullptr);
        if (fd < 0) return NoHandle;
        if (setNonBlocking(fd)) return fd;
        ::close(fd);
    }
}

void sendWithoutDelay(Handle socket)
{
    int on = 1;
    setsockopt(fdOf(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void resetOnClose(Handle socket)
{
    // Lingering switched on with a time of 0 makes close discard unsent data and reset the
    // connection.
    linger abort{1, 0};
    setsockopt(fdOf(socket), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

void closeSocket(Handle socket) { ::close(fdOf(socket)); }

long receiveSome(Handle handle, bool, char* buffer, std::size_t size)
{
    return transferred(::read(fdOf(handle), buffer, size));
}

long sendSome(Handle handle, bool terminal, const char* data, std::size_t size)
{
    // MSG_NOSIGNAL: a client that went away must not end the simulator.
    return transferred(terminal ? ::write(fdOf(handle), data, size)
                                : ::send(fdOf(handle), data, size, MSG_NOSIGNAL));
}

int waitReady(std::vector<Waited>& handles, std::chrono::nanoseconds wait)
{
    std::vector<pollfd> fds;
    fds.reserve(handles.size());
    // POLLOUT is asked for only on request: an idle socket is nearly always writable and would end
    // every wait at once.
    for (const Waited& waited : handles)
        fds.push_back({fdOf(waited.handle), static_cast<short>(POLLIN | (waited.wantWrite ? POLLOUT : 0)), 0});
    // ppoll refuses a negative time, so an overdue wait becomes 0. 1500000000 ns splits into 1 s
    // and 500000000 ns.
    const auto nanos = std::max<std::chrono::nanoseconds::rep>(0, wait.count());
    const timespec timeout{static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
    const int ready = ::ppoll(fds.empty() ? nullptr : fds.data(), fds.size(), &timeout, nullptr);
    // The flags are written only when something is ready; after 0 or -1 they keep their earlier
    // values, so the count has to be looked at first.
    for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
        handles[i].readable = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        handles[i].writable = (fds[i].revents & POLLOUT) != 0;
    }
    return ready;
}

}  // namespace gwsim::net
