// The serial-line link to the gateway.
#pragma once

#include "Links/IODevice.h"
#include "Links/LinkTimeouts.h"
#include "Ground/NativeHandle.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

// A gateway on a serial line: 57600 baud, 8N1, no flow control, raw.
// A read gives up after the answer timeout of silence (1 s unless
// DUREVU_TIMEOUT says otherwise) and leaves the port open; within an
// exchange it gives up at the reply's deadline at the latest.
class SerialPort : public IODevice {
public:
    explicit SerialPort(const LinkTimeouts& timeouts = LinkTimeouts());
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // The name is the device path, used unchanged. Never waits for a carrier.
    // A second durevu run on the line is refused through an advisory lock,
    // which the kernel drops with the process however it ends; on a line
    // that is no pseudo-terminal, programs of other users that open it later
    // are refused as well (TIOCEXCL, which the kernel clears at the line's
    // last close). A program that opened the line before us is not noticed.
    // Asks for low latency where the line offers it (a USB serial adapter
    // then hands on each byte at once instead of holding it for up to
    // 16 ms). Waits until the line has been quiet for a few character times,
    // so that the tail of a reply meant for an earlier, killed run is not
    // taken as an answer. Prints "durevu: Port: \"<name>\": In use by
    // another program." when another durevu holds the line, "durevu: Port:
    // \"<name>\": Open failure." on any other failing step.
    // On Windows the name is a COM port: "COM1" .. "COM256" in any letter
    // case open as "\\.\COMn", a name that begins with "\\.\" is used
    // as it is. Windows keeps the port to this one program by itself, and
    // refuses it while another holds it; an adapter's latency timer is a
    // setting of its driver there (README).
    bool open(const char* name) override;
    // Purges, gives the line free again (TIOCNXCL, the earlier low-latency
    // flags), then closes the descriptor, which ends the lock. The name stays.
    void close() override;
    bool isOpen() const override { return fd != NoFile; }
    std::string name() const override { return portName; }
    // One write per byte; a write error closes the port.
    void writeByte(UInt08 byte) override;
    // The bytes in one write (repeated for what a partial write left). A
    // write error means the line is gone: "Line lost." once, and the port
    // is closed.
    void writeBytes(const UInt08* bytes, std::size_t count) override;
    void beginReply() override;
    void replyRefused() override;
    void beginLateWait(std::chrono::steady_clock::time_point until) override;
    // Hands out what an earlier read brought along; else waits for the line
    // for at most the silence (Silence), and not beyond the reply's deadline
    // (Deadline); the port stays open after either. A hang-up or a read
    // error means the line is gone: "durevu: Port: \"<name>\": Line lost."
    // once, the port is closed and the result is LineLost. ReceiveError at
    // once on a closed port.
    LinkRead readByte(UInt08& byte) override;
    bool takeIfNext(UInt08 expected) override;
    // Discards unread input, the bytes already read but not handed out
    // included, and unsent output; ends the reply's deadline. Never waits:
    // a late reply to an exchange that gave up is told from the next answer
    // by the bus client, which waits for one only where it could not be.
    void purge() override;

private:
    using Clock = std::chrono::steady_clock;
    // What a wait for the line brought: bytes in input[0, count), the
    // moment with nothing, or a line that is gone (cause says why).
    enum class LineInput { Bytes, Quiet, Lost };

    // Gives the line free and closes it, without the purge of a normal close.
    void release();
    void loseLine(const char* cause);
    void waitForQuiet();

    // The platform's part, in SerialPortPosix.cpp or SerialPortWin32.cpp.
    // Opens the named line, sets it up and keeps it in fd; false when a
    // step fails, with inUse when another program holds the line.
    bool openLine(const char* name, bool& inUse);
    // Gives the line free and closes it; fd is NoFile afterwards.
    void closeLine();
    // Waits until bytes arrive or the moment has come, then reads what has
    // arrived into input.
    LineInput awaitInput(Clock::time_point until, std::size_t& count, std::string& cause);
    // Writes some of the bytes: how many went out, or nothing (with cause)
    // when the write failed.
    std::optional<std::size_t> writeSome(const UInt08* bytes, std::size_t count, std::string& cause);
    // The count of bytes received by the system but not yet read.
    std::size_t queuedInput();
    // Drops unread input and unsent output in the system's buffers.
    void discardQueued();

    // What the platform's open changed on the line, to be put back at
    // close; defined, made and ended in the platform's file.
    struct LineChanges;
    struct LineChangesEnd {
        void operator()(LineChanges* changes) const;
    };

    LinkTimeouts timeouts;
    FileHandle fd = NoFile;
    std::string portName;
    std::unique_ptr<LineChanges, LineChangesEnd> changes;
    std::optional<std::chrono::steady_clock::time_point> replyDeadline;
    // When the request of the reply being read went out; and when set, the
    // moment the next read's silence counts from instead of the read itself.
    std::optional<std::chrono::steady_clock::time_point> replyStart;
    std::optional<std::chrono::steady_clock::time_point> silenceFrom;
    // The reads wait for a late reply (beginLateWait), not for an answer.
    bool lateWait = false;
    // Bytes read but not yet handed out: input[inputBegin, inputEnd).
    std::array<UInt08, 512> input{};
    std::size_t inputBegin = 0;
    std::size_t inputEnd = 0;
};
