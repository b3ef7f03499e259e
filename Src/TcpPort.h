// The TCP link to the gateway.
#pragma once

#include "IODevice.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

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
