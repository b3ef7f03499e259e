// The byte link to the gateway: an abstract, blocking, byte-at-a-time
// channel, with a serial-line and a TCP implementation.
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

// A gateway on a serial line: 57600 baud, 8N1, no flow control, raw.
// A read gives up after 1 s of silence (VTIME 10) and leaves the port open.
class SerialPort : public IODevice {
public:
    SerialPort() = default;
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // The name is the device path, used unchanged. Never waits for a carrier.
    // Takes the line for this process alone (TIOCEXCL and an advisory lock),
    // so a second run cannot read the replies meant for the first. Prints
    // "durevu: Port: \"<name>\": In use by another program." when another
    // process holds the line, "durevu: Port: \"<name>\": Open failure." on
    // any other failing step.
    bool open(const char* name) override;
    // Purges, gives the line free again (TIOCNXCL), then closes the
    // descriptor, which ends the lock. The name stays.
    void close() override;
    bool isOpen() const override { return fd >= 0; }
    std::string name() const override { return portName; }
    // One write per byte; a write error closes the port silently.
    void writeByte(UInt08 byte) override;
    // The bytes in one write (repeated for what a partial write left); a
    // write error closes the port silently.
    void writeBytes(const UInt08* bytes, std::size_t count) override;
    // Hands out what an earlier read brought along; else one read takes
    // whatever the line holds, waiting for at most 1 s of silence. False
    // after that silence or on a read error (byte set to 0); the port stays
    // open. False at once on a closed port (byte untouched).
    bool readByte(UInt08& byte) override;
    // Discards unread input, the bytes already read but not handed out
    // included, and unsent output.
    void purge() override;

private:
    int fd = -1;
    std::string portName;
    // Bytes read but not yet handed out: input[inputBegin, inputEnd).
    std::array<UInt08, 512> input{};
    std::size_t inputBegin = 0;
    std::size_t inputEnd = 0;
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
