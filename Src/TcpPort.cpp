// The TCP link: a numeric IPv4 address and port, the request line sent in one piece.
#include "TcpPort.h"

#include "Ground.h"
#include "LinkSupport.h"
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
#include <sys/socket.h>
#include <sys/time.h>

using LinkSupport::closeQuietly;
using LinkSupport::coutPortLine;
using LinkSupport::makeBlocking;
using LinkSupport::tracePurged;

namespace {

// Bytes collected before they go out without waiting for a read. A request
// line is at most 146 bytes, so this only bounds a caller that never reads.
constexpr std::size_t MaxPending = 4096;

// How long a reply may take before the gateway counts as silent.
constexpr int ReplyTimeoutSeconds = 3;

// A gateway switched off behind a router never answers the connection
// attempt, and the system would retry it for minutes, which a user cannot
// tell from a hang. The attempt gets the time a reply gets.
constexpr std::chrono::milliseconds ConnectTimeout{ReplyTimeoutSeconds * 1000};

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
    timeout.tv_sec = ReplyTimeoutSeconds;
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
            Trace::event("timeout after " + std::to_string(ReplyTimeoutSeconds) + " s");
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
