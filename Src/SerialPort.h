// The serial-line link to the gateway.
#pragma once

#include "IODevice.h"

#include <array>
#include <cstddef>
#include <string>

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
