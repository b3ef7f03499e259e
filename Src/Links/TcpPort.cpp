// The TCP link: a numeric IPv4 address and port, the request line sent in
// one piece. What it does on every platform; the socket calls themselves
// are in TcpPortPosix.cpp and TcpPortWin32.cpp.
#include "Links/TcpPort.h"

#include "Ground/Ground.h"
#include "Ground/Trace.h"
#include "Links/LinkSupport.h"
#include "Links/TcpAddress.h"

using LinkSupport::coutPortLine;
using LinkSupport::tracePurged;

namespace {

using Clock = std::chrono::steady_clock;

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
    const std::optional<TcpAddress> address = parseTcpAddress(given, &namedFailure);
    if (!address)
        return false;

    if (!createSocket()) {
        namedFailure = coutPortLine(RunOutcome::LinkFailure, given, "Socket creation failure.");
        return false;
    }

    // Reads wait for the socket with the reply's deadline and never block
    // in recv; the receive timeout is the socket's own bound all the same.
    int error = 0;
    if (!setReceiveTimeout(error)) {
        namedFailure = coutPortLine(RunOutcome::LinkFailure, given, "Set socket option failure: " + std::to_string(error) + ".");
        close();
        return false;
    }

    if (!connectWithin(*address)) {
        namedFailure = coutPortLine(RunOutcome::LinkFailure, given, "Unable to connect to server.");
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
    closeSocket();
    inputBegin = inputEnd = 0;
    replyDeadline.reset();
    quietEnd = QuietEnd::No;
}

// A gateway switched off behind a router never answers the connection
// attempt, and the system would retry it for minutes, which a user cannot
// tell from a hang. The attempt gets the time a reply gets.
bool TcpPort::connectWithin(const TcpAddress& address)
{
    const Connecting started = startConnect(address);
    if (started == Connecting::Failed)
        return false;
    if (started == Connecting::Pending && !awaitConnected(Clock::now() + timeouts.tcpReply))
        return false;
    return makeSocketBlocking();
}

void TcpPort::writeByte(UInt08 byte)
{
    writeBytes(&byte, 1);
}

void TcpPort::writeBytes(const UInt08* bytes, std::size_t count)
{
    std::size_t sent = 0;
    while (sock != NoSocket && sent < count) {
        const std::ptrdiff_t n = sendSome(bytes + sent, count - sent);
        if (n <= 0) {
            if (n < 0)
                namedFailure = coutPortLine(RunOutcome::LineLost, portName, "Socket send failure.");
            namedFailure = coutPortLine(RunOutcome::LineLost, portName, "Send data failure.");
            Trace::event("closed on send failure");
            close();
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

LinkRead TcpPort::readByte(UInt08& byte)
{
    if (sock == NoSocket)
        return LinkRead::ReceiveError;
    if (inputBegin < inputEnd) {
        byte = input[inputBegin++];
        return LinkRead::Byte;
    }
    // Counted from the request when there is one, so that a peer that
    // sends a blank line now and then cannot hold the exchange open.
    const bool withinReply = replyDeadline.has_value();
    const auto waitEnd = withinReply ? *replyDeadline : Clock::now() + timeouts.tcpReply;
    std::size_t received = 0;
    const SocketInput outcome = awaitInput(waitEnd, received);
    if (outcome == SocketInput::Bytes) {
        inputBegin = 0;
        inputEnd = received;
        byte = input[inputBegin++];
        return LinkRead::Byte;
    }
    // A stray came within this reply's time: the peer is there and speaking,
    // only its answer to this request did not follow. The exchange ends as
    // if that answer had been refused, on a link that stays usable.
    // A wait for a late reply ends the same way, untraced.
    if (outcome == SocketInput::TimeUp && withinReply && quietEnd != QuietEnd::No) {
        if (quietEnd == QuietEnd::AfterStray)
            Trace::event("timeout after " + printSeconds(timeouts.tcpReply) + " s");
        return LinkRead::Deadline;
    }
    // Whatever ended the read, the link is closed. After a timeout the client
    // may open it again; after anything else the link is taken as dead.
    LinkRead result = LinkRead::ReceiveError;
    if (outcome == SocketInput::Closed) {
        namedFailure = failWith(RunOutcome::LineLost, "Connection closed by server.");
        Trace::event("closed by the gateway");
        result = LinkRead::PeerClosed;
    } else {
        coutMessage("Socket receive failure.");
        if (outcome == SocketInput::TimeUp) {
            Trace::event("timeout after " + printSeconds(timeouts.tcpReply) + " s");
            Trace::event("closed after the timeout");
            result = withinReply ? LinkRead::Deadline : LinkRead::Silence;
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
    return takeArrivingIf(expected);
}

void TcpPort::beginReply()
{
    replyDeadline = Clock::now() + timeouts.tcpReply;
    quietEnd = QuietEnd::No;
}

void TcpPort::replyRefused()
{
    if (replyDeadline && quietEnd == QuietEnd::No)
        quietEnd = QuietEnd::AfterStray;
}

void TcpPort::beginLateWait(Clock::time_point until)
{
    replyDeadline = until;
    quietEnd = QuietEnd::LateWait;
}

void TcpPort::purge()
{
    replyDeadline.reset();
    quietEnd = QuietEnd::No;
    tracePurged(inputEnd - inputBegin);
    inputBegin = inputEnd = 0;
}
