// The TCP link to the gateway.
#pragma once

#include "Links/IODevice.h"
#include "Links/LinkTimeouts.h"
#include "Links/NativeHandle.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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
    // Sends what is still collected, then closes the socket. The name stays.
    void close() override;
    bool isOpen() const override { return sock != NoSocket; }
    std::string name() const override { return portName; }
    // Collects the byte; the collected bytes go out in one piece before the
    // next readByte or close, so a request line is never split by Nagle's
    // algorithm into one segment per delayed acknowledgement.
    void writeByte(UInt08 byte) override;
    void beginReply() override;
    // Sends what is collected, then hands out one byte of what the last
    // recv brought; when none is left, one recv takes whatever the socket
    // holds. A closed connection (PeerClosed), an error (ReceiveError), the
    // reply's deadline (Deadline) or, outside an exchange, the answer
    // timeout (Silence) prints its message and closes the link.
    // ReceiveError at once on a closed link.
    LinkRead readByte(UInt08& byte) override;
    bool takeIfNext(UInt08 expected) override;
    // Throws away the bytes received but not yet handed out and ends the
    // reply's deadline; collected bytes still go out.
    void purge() override;

private:
    // What a wait for the socket brought: bytes in input[0, count), the
    // peer's close, the moment with nothing, or a failure.
    enum class SocketInput { Bytes, Closed, TimeUp, Failed };

    // Sends the collected bytes completely; on failure prints the send
    // messages and closes the link.
    void flush();

    // The platform's part, in TcpPortPosix.cpp or TcpPortWin32.cpp.
    // Makes the socket, kept in sock, that no started program inherits.
    bool createSocket();
    // The socket's own receive timeout, the answer timeout; false with the
    // system's error number.
    bool setReceiveTimeout(int& error);
    // Connects to the numeric address within the answer timeout; the
    // socket is blocking afterwards.
    bool connectTo(const TcpAddress& address);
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
    SocketHandle sock = NoSocket;
    std::string portName;
    std::vector<UInt08> pending;
    // Bytes received but not yet handed out: input[inputBegin, inputEnd).
    std::array<UInt08, 4096> input{};
    std::size_t inputBegin = 0;
    std::size_t inputEnd = 0;
};
