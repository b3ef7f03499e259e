// The simulator's transports: a TCP listener on 127.0.0.1 and a
// pseudo-terminal, served by one wait for all of them. The bus itself is
// SimBus; the system calls are SimNet's and SimPty's, a file per platform.
#include "GatewaySim.h"
#include "SimBus.h"
#include "SimNet.h"
#include "SimPty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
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

// A character on the paced line and the moment its last bit is through.
struct TimedChar {
    char c;
    Clock::time_point at;
};

struct Connection {
    net::Handle handle = net::NoHandle;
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

    net::Handle listener = net::NoHandle;
    std::uint16_t port = 0;
    pty::Ends ptyEnds;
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
    void emit(Connection& connection, const std::string& text, int delayMillis = 0);
    bool anyTimed() const;
    void release(Connection& connection, Clock::time_point now);
};

Simulator::Simulator(Config config) : impl(std::make_unique<Impl>(config)) {}

Simulator::~Simulator()
{
    stop();
    for (Connection& connection : impl->connections)
        if (!connection.pty) net::closeSocket(connection.handle);
    if (impl->listener != net::NoHandle) net::closeSocket(impl->listener);
    pty::close(impl->ptyEnds);
    pty::removeLink(impl->linkPath, impl->ptyEnds.slavePath);
    if (impl->logFile) std::fclose(impl->logFile);
}

bool Simulator::listenTcp(std::uint16_t port, std::string& error)
{
    std::uint16_t bound = 0;
    const net::Handle listener = net::listenLoopback(port, bound, error);
    if (listener == net::NoHandle) return false;
    if (impl->listener != net::NoHandle) net::closeSocket(impl->listener);
    impl->listener = listener;
    impl->port = bound;
    return true;
}

bool Simulator::openPty(const std::string& linkPath, std::string& error)
{
    pty::Ends ends;
    if (!pty::open(linkPath, ends, error)) return false;
    impl->ptyEnds = ends;
    impl->linkPath = linkPath;
    Connection connection;
    connection.handle = ends.master;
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

std::string Simulator::ptyPath() const { return impl->linkPath.empty() ? impl->ptyEnds.slavePath : impl->linkPath; }

std::string Simulator::ptySlavePath() const { return impl->ptyEnds.slavePath; }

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
    std::vector<net::Waited> fds;
    if (listener != net::NoHandle) fds.push_back({listener});
    for (const Connection& connection : connections)
        fds.push_back({connection.handle, !connection.out.empty()});
    if (fds.empty()) {
        // Nothing to serve: still wait, so that the loop does not spin.
        net::waitReady(fds, std::chrono::milliseconds(PollMillis));
        return;
    }
    // On a paced line the wait ends when the next reply character is due;
    // milliseconds would be far too coarse for a character of 174 us.
    Clock::duration wait = std::chrono::milliseconds(PollMillis);
    const Clock::time_point before = Clock::now();
    for (const Connection& connection : connections)
        if (!connection.timedOut.empty())
            wait = std::min(wait, std::max(Clock::duration{}, connection.timedOut.front().at - before));
    const int ready = net::waitReady(fds, std::chrono::duration_cast<std::chrono::nanoseconds>(wait));
    if (ready < 0) return;
    if (ready == 0 && !paced() && !anyTimed()) return;

    std::size_t index = 0;
    bool accept = listener != net::NoHandle && fds[index++].readable;
    // Connections accepted below are polled from the next round on.
    std::size_t polled = connections.size();
    for (std::size_t i = 0; i < polled; ++i, ++index) {
        Connection& connection = connections[i];
        if (fds[index].readable) receive(connection);
        if (!connection.timedOut.empty()) release(connection, Clock::now());
        if (!connection.closing && !connection.out.empty()) flush(connection);
    }
    std::erase_if(connections, [](const Connection& connection) {
        if (connection.closing) net::closeSocket(connection.handle);
        return connection.closing;
    });

    for (int round = 0; accept && round < 16; ++round) {
        const net::Handle accepted = net::acceptConnection(listener);
        if (accepted == net::NoHandle) break;
        if (connections.size() >= MaxConnections) {
            net::closeSocket(accepted);
            continue;
        }
        // A paced reply leaves a character at a time; Nagle's algorithm
        // would hold each behind the client's delayed acknowledgement.
        if (paced()) net::sendWithoutDelay(accepted);
        Connection connection;
        connection.handle = accepted;
        connections.push_back(std::move(connection));
    }
}

void Simulator::Impl::receive(Connection& connection)
{
    char buffer[4096];
    const long got = net::receiveSome(connection.handle, connection.pty, buffer, sizeof buffer);
    if (got <= 0) {
        // A pty master reports EIO while no one holds the slave; we hold it,
        // so that is transient. A TCP peer that left is done with.
        if (!connection.pty && got != net::NothingNow) connection.closing = true;
        return;
    }
    {
        std::lock_guard lock(mutex);
        counted.received += static_cast<std::uint64_t>(got);
    }
    const Clock::time_point now = Clock::now();
    for (long i = 0; i < got && !connection.closing; ++i) {
        char c = buffer[i];
        // The client's bytes left it no earlier than we read them; on a
        // paced line each then takes its character time after the one before.
        // (Unpaced, this is when the line arrived, for a late reply.)
        connection.inFree = std::max(connection.inFree, now) + charTime;
        connection.lineAt = connection.inFree;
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
        emit(connection, reply.text + "\r\n", reply.delayMillis);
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
            net::resetOnClose(connection.handle);
        }
        connection.closing = true;
        break;
    }
    if (connection.out.size() > MaxPending) connection.out.erase(0, connection.out.size() - MaxPending);
}

bool Simulator::Impl::anyTimed() const
{
    for (const Connection& connection : connections)
        if (!connection.timedOut.empty()) return true;
    return false;
}

void Simulator::Impl::emit(Connection& connection, const std::string& text, int delayMillis)
{
    {
        std::lock_guard lock(mutex);
        counted.sent += text.size();
        ++counted.answers;
    }
    if (!paced() && delayMillis == 0 && connection.timedOut.empty()) {
        connection.out += text;
        return;
    }
    // The device starts its answer a turnaround (and a late device its
    // delay) after the request's line end was through, and not before the
    // line is free of its last answer: the gateway has one line, so the
    // answers to later requests follow a late one.
    Clock::time_point at = std::max(connection.lineAt + turnaround + std::chrono::milliseconds(delayMillis),
                                    connection.outFree);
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
        const long sent = net::sendSome(connection.handle, connection.pty, connection.out.data(), connection.out.size());
        if (sent > 0) {
            connection.out.erase(0, static_cast<std::size_t>(sent));
            continue;
        }
        if (sent == net::NothingNow) return;
        if (!connection.pty) connection.closing = true;
        return;
    }
}

}  // namespace gwsim
