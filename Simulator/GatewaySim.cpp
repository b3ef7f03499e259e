// The simulator's transports: a TCP listener on 127.0.0.1 and a
// pseudo-terminal, served by one poll() loop. The bus itself is SimBus.
#include "GatewaySim.h"
#include "SimBus.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace gwsim {

namespace {

// A request line is at most 144 characters; anything far longer is noise
// that must not grow a buffer without bound.
constexpr std::size_t MaxLine = 4096;
// Replies that a pty peer does not read pile up in the slave's queue; past
// this the oldest unsent bytes are dropped.
constexpr std::size_t MaxPending = 1 << 20;
constexpr std::size_t MaxConnections = 64;
constexpr std::size_t MaxLogLines = 100000;
// Each wait is bounded so that stop() is noticed promptly.
constexpr int PollMillis = 100;

using Clock = std::chrono::steady_clock;

std::string systemError() { return std::strerror(errno); }

bool setNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A character on the paced line and the moment its last bit is through.
struct TimedChar {
    char c;
    Clock::time_point at;
};

struct Connection {
    int fd = -1;
    bool pty = false;
    std::string in;
    bool overlong = false;
    std::string out;
    bool closing = false;
    // Paced line only: when the incoming line is done with what was sent so
    // far, when the latest request line was through, and the reply
    // characters not yet through with their times.
    Clock::time_point inFree{};
    Clock::time_point lineAt{};
    Clock::time_point outFree{};
    std::deque<TimedChar> timedOut;
};

}  // namespace

struct Simulator::Impl {
    explicit Impl(const Config& config) : bus(config) {}

    // Guards bus, log and logFile: tests inspect them from their own thread.
    mutable std::mutex mutex;
    detail::Bus bus;
    Player player;
    std::deque<std::string> log;
    std::FILE* logFile = nullptr;
    Simulator::Traffic counted;

    int listenFd = -1;
    std::uint16_t port = 0;
    int ptyMaster = -1;
    int ptySlave = -1;
    std::string slavePath;
    std::string linkPath;

    std::vector<Connection> connections;
    // The time of one character on the line (zero: not paced) and the
    // devices' wait before they answer.
    Clock::duration charTime{};
    Clock::duration turnaround{};
    bool paced() const { return charTime.count() > 0 || turnaround.count() > 0; }
    std::atomic<bool> stopFlag{false};
    std::thread thread;

    void serveOnce();
    void receive(Connection& connection);
    void answer(Connection& connection, const std::string& line, bool overlong);
    void flush(Connection& connection);
    void emit(Connection& connection, const std::string& text);
    void release(Connection& connection, Clock::time_point now);
    void removeLink();
};

Simulator::Simulator(Config config) : impl(std::make_unique<Impl>(config)) {}

Simulator::~Simulator()
{
    stop();
    for (Connection& connection : impl->connections)
        if (!connection.pty) ::close(connection.fd);
    if (impl->listenFd >= 0) ::close(impl->listenFd);
    if (impl->ptyMaster >= 0) ::close(impl->ptyMaster);
    if (impl->ptySlave >= 0) ::close(impl->ptySlave);
    impl->removeLink();
    if (impl->logFile) std::fclose(impl->logFile);
}

bool Simulator::listenTcp(std::uint16_t port, std::string& error)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        error = "Cannot create a TCP socket: " + systemError() + ".";
        return false;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        !setNonBlocking(fd) || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        error = "Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + systemError() + ".";
        ::close(fd);
        return false;
    }
    if (impl->listenFd >= 0) ::close(impl->listenFd);
    impl->listenFd = fd;
    impl->port = ntohs(address.sin_port);
    return true;
}

bool Simulator::openPty(const std::string& linkPath, std::string& error)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        error = "Cannot open a pseudo-terminal: " + systemError() + ".";
        return false;
    }
    const char* name = nullptr;
    if (grantpt(master) != 0 || unlockpt(master) != 0 || !(name = ptsname(master)) || !setNonBlocking(master)) {
        error = "Cannot prepare the pseudo-terminal: " + systemError() + ".";
        ::close(master);
        return false;
    }
    std::string slavePath = name;
    // Holding the slave open keeps the master readable between clients
    // (no EIO when the last client closes); raw mode keeps the line
    // discipline from echoing requests back or translating line ends.
    int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    termios settings{};
    if (slave < 0 || tcgetattr(slave, &settings) != 0 || (cfmakeraw(&settings), tcsetattr(slave, TCSANOW, &settings)) != 0) {
        error = "Cannot set up the pseudo-terminal " + slavePath + ": " + systemError() + ".";
        if (slave >= 0) ::close(slave);
        ::close(master);
        return false;
    }
    if (!linkPath.empty()) {
        struct stat info{};
        if (lstat(linkPath.c_str(), &info) == 0) {
            // A link left behind by an earlier run is replaced; anything
            // else is the user's and stays untouched.
            if (!S_ISLNK(info.st_mode)) {
                error = "Cannot link the pseudo-terminal as " + linkPath + ": it exists and is no symbolic link.";
                ::close(slave);
                ::close(master);
                return false;
            }
            ::unlink(linkPath.c_str());
        }
        if (::symlink(slavePath.c_str(), linkPath.c_str()) != 0) {
            error = "Cannot link the pseudo-terminal as " + linkPath + ": " + systemError() + ".";
            ::close(slave);
            ::close(master);
            return false;
        }
    }
    impl->ptyMaster = master;
    impl->ptySlave = slave;
    impl->slavePath = slavePath;
    impl->linkPath = linkPath;
    Connection connection;
    connection.fd = master;
    connection.pty = true;
    impl->connections.push_back(std::move(connection));
    return true;
}

void Simulator::setLine(unsigned baud, int turnaroundMillis)
{
    // 8N1: a start bit, eight data bits and a stop bit for every character.
    impl->charTime = baud > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(10.0 / baud))
                              : Clock::duration{};
    impl->turnaround = std::chrono::milliseconds(std::max(0, turnaroundMillis));
}

std::uint16_t Simulator::tcpPort() const { return impl->port; }

std::string Simulator::tcpInterface() const { return "127.0.0.1:" + std::to_string(impl->port); }

std::string Simulator::ptyPath() const { return impl->linkPath.empty() ? impl->slavePath : impl->linkPath; }

std::string Simulator::ptySlavePath() const { return impl->slavePath; }

void Simulator::start()
{
    if (impl->thread.joinable()) return;
    impl->stopFlag = false;
    impl->thread = std::thread([this] { run(); });
}

void Simulator::run(const std::atomic<bool>* externalStop)
{
    while (!impl->stopFlag && !(externalStop && *externalStop)) impl->serveOnce();
}

void Simulator::stop()
{
    impl->stopFlag = true;
    if (impl->thread.joinable()) impl->thread.join();
}

std::vector<std::string> Simulator::requestLog() const
{
    std::lock_guard lock(impl->mutex);
    return {impl->log.begin(), impl->log.end()};
}

void Simulator::clearRequestLog()
{
    std::lock_guard lock(impl->mutex);
    impl->log.clear();
}

void Simulator::setLogFile(const std::string& path)
{
    std::string error;
    setLogFile(path, error);
}

bool Simulator::setLogFile(const std::string& path, std::string& error)
{
    std::lock_guard lock(impl->mutex);
    if (impl->logFile) std::fclose(impl->logFile);
    impl->logFile = nullptr;
    if (path.empty()) return true;
    impl->logFile = std::fopen(path.c_str(), "w");
    if (!impl->logFile) {
        error = "Cannot write the log file " + path + ": " + systemError() + ".";
        return false;
    }
    return true;
}

Simulator::Traffic Simulator::traffic() const
{
    std::lock_guard lock(impl->mutex);
    return impl->counted;
}

void Simulator::clearTraffic()
{
    std::lock_guard lock(impl->mutex);
    impl->counted = {};
}

std::optional<DeviceState> Simulator::device(const Address& address) const
{
    std::lock_guard lock(impl->mutex);
    return impl->bus.device(address);
}

void Simulator::addFault(const FaultRule& rule)
{
    std::lock_guard lock(impl->mutex);
    impl->bus.addFault(rule);
}

void Simulator::setPlayer(Player player)
{
    std::lock_guard lock(impl->mutex);
    impl->player = std::move(player);
}

void Simulator::clearFaults()
{
    std::lock_guard lock(impl->mutex);
    impl->bus.clearFaults();
}

void Simulator::Impl::serveOnce()
{
    std::vector<pollfd> fds;
    if (listenFd >= 0) fds.push_back({listenFd, POLLIN, 0});
    for (const Connection& connection : connections)
        fds.push_back({connection.fd, static_cast<short>(POLLIN | (connection.out.empty() ? 0 : POLLOUT)), 0});
    if (fds.empty()) {
        // Nothing to serve: still wait, so that the loop does not spin.
        ::poll(nullptr, 0, PollMillis);
        return;
    }
    // On a paced line the wait ends when the next reply character is due;
    // milliseconds would be far too coarse for a character of 174 us.
    Clock::duration wait = std::chrono::milliseconds(PollMillis);
    const Clock::time_point before = Clock::now();
    for (const Connection& connection : connections)
        if (!connection.timedOut.empty())
            wait = std::min(wait, std::max(Clock::duration{}, connection.timedOut.front().at - before));
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    const timespec timeout{static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
    const int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (ready < 0) return;
    if (ready == 0 && !paced()) return;

    std::size_t index = 0;
    bool accept = listenFd >= 0 && (fds[index++].revents & POLLIN);
    // Connections accepted below are polled from the next round on.
    std::size_t polled = connections.size();
    for (std::size_t i = 0; i < polled; ++i, ++index) {
        Connection& connection = connections[i];
        short events = fds[index].revents;
        if (events & (POLLIN | POLLHUP | POLLERR)) receive(connection);
        if (paced()) release(connection, Clock::now());
        if (!connection.closing && !connection.out.empty()) flush(connection);
    }
    std::erase_if(connections, [](const Connection& connection) {
        if (connection.closing) ::close(connection.fd);
        return connection.closing;
    });

    for (int round = 0; accept && round < 16; ++round) {
        int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0) break;
        if (connections.size() >= MaxConnections || !setNonBlocking(fd)) {
            ::close(fd);
            continue;
        }
        // A paced reply leaves a character at a time; Nagle's algorithm
        // would hold each behind the client's delayed acknowledgement.
        int on = 1;
        if (paced()) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Connection connection;
        connection.fd = fd;
        connections.push_back(std::move(connection));
    }
}

void Simulator::Impl::receive(Connection& connection)
{
    char buffer[4096];
    ssize_t got = ::read(connection.fd, buffer, sizeof buffer);
    if (got <= 0) {
        // A pty master reports EIO while no one holds the slave; we hold it,
        // so that is transient. A TCP peer that left is done with.
        if (!connection.pty && (got == 0 || (errno != EAGAIN && errno != EINTR))) connection.closing = true;
        return;
    }
    {
        std::lock_guard lock(mutex);
        counted.received += static_cast<std::uint64_t>(got);
    }
    const Clock::time_point now = Clock::now();
    for (ssize_t i = 0; i < got && !connection.closing; ++i) {
        char c = buffer[i];
        // The client's bytes left it no earlier than we read them; on a
        // paced line each then takes its character time after the one before.
        if (paced()) {
            connection.inFree = std::max(connection.inFree, now) + charTime;
            connection.lineAt = connection.inFree;
        }
        if (c != '\n') {
            if (connection.in.size() < MaxLine)
                connection.in.push_back(c);
            else
                connection.overlong = true;
            continue;
        }
        std::string line = std::move(connection.in);
        connection.in.clear();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        bool overlong = connection.overlong;
        connection.overlong = false;
        answer(connection, line, overlong);
    }
}

void Simulator::Impl::answer(Connection& connection, const std::string& line, bool overlong)
{
    detail::Reply reply;
    {
        std::lock_guard lock(mutex);
        log.push_back(line);
        if (log.size() > MaxLogLines) log.pop_front();
        if (logFile) {
            std::fwrite(line.data(), 1, line.size(), logFile);
            std::fputc('\n', logFile);
            std::fflush(logFile);
        }
        if (overlong)
            reply = {detail::Reply::Action::Line, std::string(detail::NonFrameLine)};
        else if (player)
            reply = player(line);
        else
            reply = bus.handle(line);
    }
    switch (reply.action) {
    case detail::Reply::Action::Line:
        emit(connection, reply.text + "\r\n");
        break;
    case detail::Reply::Action::Partial:
        emit(connection, reply.text);
        break;
    case detail::Reply::Action::Silence:
        break;
    case detail::Reply::Action::Close:
    case detail::Reply::Action::Reset:
        // What the gateway sent before it let go goes out first, unpaced.
        if (!reply.text.empty()) emit(connection, reply.text);
        if (connection.pty) break;
        release(connection, Clock::time_point::max());
        flush(connection);
        if (reply.action == detail::Reply::Action::Reset) {
            // No lingering: the close sends a reset, which the client
            // reads as a broken connection rather than an orderly end.
            linger abort{1, 0};
            setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        connection.closing = true;
        break;
    }
    if (connection.out.size() > MaxPending) connection.out.erase(0, connection.out.size() - MaxPending);
}

void Simulator::Impl::emit(Connection& connection, const std::string& text)
{
    {
        std::lock_guard lock(mutex);
        counted.sent += text.size();
        ++counted.answers;
    }
    if (!paced()) {
        connection.out += text;
        return;
    }
    // The device starts its answer a turnaround after the request's line
    // end was through, and not before the line is free of its last answer.
    Clock::time_point at = std::max(connection.lineAt + turnaround, connection.outFree);
    for (char c : text) {
        at += charTime;
        connection.timedOut.push_back({c, at});
    }
    connection.outFree = at;
    if (connection.timedOut.size() > MaxPending)
        connection.timedOut.erase(connection.timedOut.begin(),
                                  connection.timedOut.begin() +
                                      static_cast<std::ptrdiff_t>(connection.timedOut.size() - MaxPending));
}

void Simulator::Impl::release(Connection& connection, Clock::time_point now)
{
    while (!connection.timedOut.empty() && connection.timedOut.front().at <= now) {
        connection.out.push_back(connection.timedOut.front().c);
        connection.timedOut.pop_front();
    }
    if (connection.out.size() > MaxPending) connection.out.erase(0, connection.out.size() - MaxPending);
}

void Simulator::Impl::flush(Connection& connection)
{
    // Bounded: at most a handful of attempts, the rest waits for POLLOUT.
    for (int attempt = 0; attempt < 8 && !connection.out.empty(); ++attempt) {
        ssize_t sent = connection.pty ? ::write(connection.fd, connection.out.data(), connection.out.size())
                                      : ::send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            connection.out.erase(0, static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (!connection.pty) connection.closing = true;
        return;
    }
}

void Simulator::Impl::removeLink()
{
    if (linkPath.empty()) return;
    // Only our own link goes: the name may have been reused meanwhile.
    char target[4096];
    ssize_t size = ::readlink(linkPath.c_str(), target, sizeof target - 1);
    if (size >= 0 && std::string(target, static_cast<std::size_t>(size)) == slavePath) ::unlink(linkPath.c_str());
}

}  // namespace gwsim
