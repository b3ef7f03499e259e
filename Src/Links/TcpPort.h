// The TCP link to the gateway.
#pragma once

#include "Links/IODevice.h"
#include "Links/LinkTimeouts.h"
#include "Ground/NativeHandle.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

struct TcpAddress;

// A gateway reached over TCP/IPv4, named "<numeric address>:<port>".
// A reply must be complete within the answer timeout (3 s unless
// DUREVU_TIMEOUT says otherwise) from its request; a read that gives up
// reports it and closes the link, which the bus client may open again.
class TcpPort : public IODevice {
public:
    explicit TcpPort(const LinkTimeouts& timeouts = LinkTimeouts());
    ~TcpPort() override;
    TcpPort(const TcpPort&) = delete;
    TcpPort& operator=(const TcpPort&) = delete;

    // No host-name lookup: a host that is not a numeric address fails to
    // connect. The connect gives up after the answer timeout, as a reply does.
    bool open(const char* name) override;
    // Closes the socket. The name stays.
    void close() override;
    bool isOpen() const override { return sock != NoSocket; }
    std::string name() const override { return portName; }
    // Sends the one byte.
    void writeByte(UInt08 byte) override;
    // Sends the bytes completely, in one send where the socket takes them,
    // so a request line is never split by Nagle's algorithm into one segment
    // per delayed acknowledgement. A failure prints "durevu: Port:
    // \"<name>\": Socket send failure." (when the send failed rather than
    // took nothing) and "durevu: Port: \"<name>\": Send data failure.", and
    // closes the link.
    void writeBytes(const UInt08* bytes, std::size_t count) override;
    void beginReply() override;
    // After a stray within the reply's time, the reply's deadline ends the
    // reading quietly (Deadline) and leaves the link open: the peer has
    // shown it is there.
    void replyRefused() override;
    // Reads give up at until, quietly and with the link left open: a reply
    // may still come only on a link that a stray showed to be alive.
    void beginLateWait(std::chrono::steady_clock::time_point until) override;
    // Hands out one byte of what the last recv brought; when none is left,
    // one recv takes whatever the socket holds. A closed connection (PeerClosed), an error (ReceiveError), the
    // reply's deadline (Deadline; quiet after a stray, see replyRefused) or,
    // outside an exchange, the answer timeout (Silence) prints its message
    // and closes the link. ReceiveError at once on a closed link.
    LinkRead readByte(UInt08& byte) override;
    bool takeIfNext(UInt08 expected) override;
    // Throws away the bytes received but not yet handed out and ends the
    // reply's deadline.
    void purge() override;

private:
    // What a wait for the socket brought: bytes in input[0, count), the
    // peer's close, the moment with nothing, or a failure.
    enum class SocketInput { Bytes, Closed, TimeUp, Failed };

    // Connects within the answer timeout; the socket is blocking afterwards.
    bool connectWithin(const TcpAddress& address);

    // The platform's part, in TcpPortPosix.cpp or TcpPortWin32.cpp.
    // Makes the socket, kept in sock, that no started program inherits.
    bool createSocket();
    // The socket's own receive timeout, the answer timeout; false with the
    // system's error number.
    bool setReceiveTimeout(int& error);
    // How a connect that does not wait began.
    enum class Connecting { Done, Pending, Failed };
    // Makes the socket non-blocking and starts the connect to the numeric
    // address.
    Connecting startConnect(const TcpAddress& address);
    // Waits until the pending connect has succeeded (true), has failed or
    // the moment has come (false).
    bool awaitConnected(std::chrono::steady_clock::time_point until);
    // Makes the connected socket blocking again.
    bool makeSocketBlocking();
    // Closes the socket; sock is NoSocket afterwards.
    void closeSocket();
    // Waits until the socket can be read or the moment has come, then
    // receives what it holds into input.
    SocketInput awaitInput(std::chrono::steady_clock::time_point until, std::size_t& count);
    // Takes the next byte when it is expected and arrives within the wait
    // for a following byte; only a peek otherwise.
    bool takeArrivingIf(UInt08 expected);
    // Sends some of the bytes: how many went out, 0 when none did, -1 on
    // a failure.
    std::ptrdiff_t sendSome(const UInt08* bytes, std::size_t count);

    LinkTimeouts timeouts;
    std::optional<std::chrono::steady_clock::time_point> replyDeadline;
    // How the reply's deadline ends when it passes: closing the link, or
    // quietly, after a stray or in the wait for a late reply.
    enum class QuietEnd { No, AfterStray, LateWait };
    QuietEnd quietEnd = QuietEnd::No;
    SocketHandle sock = NoSocket;
    std::string portName;
    // Bytes received but not yet handed out: input[inputBegin, inputEnd).
    std::array<UInt08, 4096> input{};
    std::size_t inputBegin = 0;
    std::size_t inputEnd = 0;
};
