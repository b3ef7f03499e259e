// The byte link to the gateway: an abstract, blocking, byte-at-a-time
// channel, with a serial-line (SerialPort.h) and a TCP implementation.
#pragma once

#include "Ground.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

class IODevice {
public:
    virtual ~IODevice() = default;
    // Closes whatever is open, then opens the link named name. Prints its own
    // failure message; true when the link is usable.
    virtual bool open(const char* name) = 0;
    // Ends the link if it is open; harmless when closed.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The name given to the last successful open (kept after close).
    virtual std::string name() const = 0;
    // Sends one byte; a failure closes the link.
    virtual void writeByte(UInt08 byte) = 0;
    // Sends count bytes as one piece where the link can (a whole request
    // line); a failure closes the link. The base sends them byte by byte.
    virtual void writeBytes(const UInt08* bytes, std::size_t count);
    // Receives one byte within the link's timeout; false when none came.
    virtual bool readByte(UInt08& byte) = 0;
    // Throws away whatever the link holds unsent or unread.
    virtual void purge() = 0;
    // True when a reply timeout closed the link since the last open: the
    // peer may have lost no more than that one reply, so the link is worth
    // opening again. False for links that stay open on a timeout.
    virtual bool closedByTimeout() const { return false; }
};

// A gateway reached over TCP/IPv4, named "<numeric address>:<port>".
// A read gives up after 3 s, reports it and closes the link, so every later
// exchange of the same client fails at once.
class TcpPort : public IODevice {
public:
    TcpPort() = default;
    ~TcpPort() override;
    TcpPort(const TcpPort&) = delete;
    TcpPort& operator=(const TcpPort&) = delete;

    // No host-name lookup: a host that is not a numeric address fails to
    // connect. The connect gives up after 3 s, as a reply does.
    bool open(const char* name) override;
    // Sends what is still collected, then closes the socket. The name stays.
    void close() override;
    bool isOpen() const override { return sock >= 0; }
    std::string name() const override { return portName; }
    // Collects the byte; the collected bytes go out in one piece before the
    // next readByte or close, so a request line is never split by Nagle's
    // algorithm into one segment per delayed acknowledgement.
    void writeByte(UInt08 byte) override;
    // Sends what is collected, then hands out one byte of what the last
    // recv brought; when none is left, one recv takes whatever the socket
    // holds. A closed connection, an error or the 3 s timeout prints its
    // message and closes the link.
    bool readByte(UInt08& byte) override;
    // Throws away the bytes received but not yet handed out; collected
    // bytes still go out.
    void purge() override;
    bool closedByTimeout() const override { return timedOut; }

private:
    // Sends the collected bytes completely; on failure prints the send
    // messages and closes the link.
    void flush();

    int sock = -1;
    std::string portName;
    std::vector<UInt08> pending;
    bool timedOut = false;
    // Bytes received but not yet handed out: input[inputBegin, inputEnd).
    std::array<UInt08, 4096> input{};
    std::size_t inputBegin = 0;
    std::size_t inputEnd = 0;
};
