// The serial-line link on Windows: a COM port, opened exclusively as Windows
// always opens one, raw 57600 8N1.
#include "Links/SerialPort.h"

#include "Ground/Trace.h"
#include "Ground/WideText.h"
#include "Links/LinkSupport.h"
#include "Links/SerialPortNamesWin32.h"

#include <algorithm>
#include <string>

#include <windows.h>

using LinkSupport::coutPortLine;
using LinkSupport::LongestQuietWait;
using LinkSupport::QuietGap;
using LinkSupport::tracePurged;

namespace {

using Clock = std::chrono::steady_clock;

// A request line is at most some 150 bytes, 26 ms on the wire; a write that
// takes longer than this has met a line that no longer sends.
constexpr DWORD WriteTimeoutMillis = 2000;

HANDLE nativeOf(FileHandle handle)
{
    return static_cast<HANDLE>(handle);
}

// Raw 57600 8N1 without flow control. Built on what the driver holds but
// with every field that could alter a byte set explicitly: whatever a
// previous program left (XON/XOFF, a parity, an error character, the
// abort on error that stops all reads until cleared) would corrupt frames.
// DTR and RTS are raised, as a POSIX open raises them, for the adapters and
// isolators that draw their power from them.
bool applyLineSettings(HANDLE port)
{
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!::GetCommState(port, &settings))
        return false;
    settings.BaudRate = 57600;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fParity = FALSE;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDtrControl = DTR_CONTROL_ENABLE;
    settings.fDsrSensitivity = FALSE;
    settings.fTXContinueOnXoff = TRUE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fErrorChar = FALSE;
    settings.fNull = FALSE;
    settings.fRtsControl = RTS_CONTROL_ENABLE;
    settings.fAbortOnError = FALSE;
    return ::SetCommState(port, &settings) != 0;
}

// A read that returns what has arrived at once, else waits up to wait for
// the first byte and returns with it: the one combination of the comm
// timeouts that behaves so (constant between 1 and MAXDWORD - 1).
bool setReadWait(HANDLE port, std::chrono::milliseconds wait)
{
    const auto millis = wait.count() < 1 ? 1 : wait.count() > 0x7FFFFFFF ? 0x7FFFFFFF : wait.count();
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(millis);
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = WriteTimeoutMillis;
    return ::SetCommTimeouts(port, &timeouts) != 0;
}

// Waits up to wait for the first byte, then takes it and whatever has
// arrived behind it: got is their count, 0 after the wait. False when a call
// on the port fails. The first read asks for one byte only: a read for
// more may wait out the whole timeout, as Wine's does, before it returns.
bool readArrived(HANDLE port, std::chrono::milliseconds wait, UInt08* buffer, std::size_t size, DWORD& got)
{
    got = 0;
    if (!setReadWait(port, wait) || !::ReadFile(port, buffer, 1, &got, nullptr))
        return false;
    DWORD errors = 0;
    COMSTAT status{};
    if (got == 0 || !::ClearCommError(port, &errors, &status) || status.cbInQue == 0)
        return true;
    DWORD more = 0;
    const DWORD wanted = status.cbInQue < size - 1 ? status.cbInQue : static_cast<DWORD>(size - 1);
    if (!::ReadFile(port, buffer + 1, wanted, &more, nullptr))
        return false;
    got += more;
    return true;
}

// The milliseconds from now until the moment, rounded up so that a wait
// does not end before it; 0 once it has come.
std::chrono::milliseconds until(Clock::time_point moment)
{
    const auto left = moment - Clock::now();
    if (left <= Clock::duration::zero())
        return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

std::string describeError(DWORD error)
{
    return "error " + std::to_string(error);
}

}  // namespace

SerialPort::SerialPort(const LinkTimeouts& linkTimeouts) : timeouts(linkTimeouts) {}

SerialPort::~SerialPort()
{
    release();
}

bool SerialPort::open(const char* name)
{
    close();
    const std::string given = name ? name : "";
    const std::wstring path = wideOf(SerialPortNames::devicePath(given));
    // Share mode 0: Windows refuses a COM port that another program holds,
    // and refuses every other program while this one holds it, so two runs
    // never read each other's replies.
    HANDLE candidate = path.empty() ? INVALID_HANDLE_VALUE
                                    : ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD openError = candidate == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    const bool ok = candidate != INVALID_HANDLE_VALUE && applyLineSettings(candidate)
                    && setReadWait(candidate, QuietGap)
                    && ::PurgeComm(candidate, PURGE_RXCLEAR | PURGE_TXCLEAR) != 0;
    if (!ok) {
        if (candidate != INVALID_HANDLE_VALUE)
            ::CloseHandle(candidate);
        coutPortLine(given, SerialPortNames::isHeldElsewhere(openError) ? "In use by another program." : "Open failure.");
        return false;
    }
    fd = candidate;
    portName = given;
    unsettled = false;
    // Windows offers no call for an adapter's latency timer; README says
    // where its driver settings keep it.
    waitForQuiet();
    return true;
}

void SerialPort::waitForQuiet()
{
    const auto giveUp = Clock::now() + LongestQuietWait;
    std::size_t discarded = 0;
    while (fd != NoFile && Clock::now() < giveUp) {
        DWORD got = 0;
        if (!readArrived(nativeOf(fd), QuietGap, input.data(), input.size(), got) || got == 0)
            break;  // quiet, or a line gone, which the first exchange reports
        discarded += got;
    }
    tracePurged(discarded);
}

void SerialPort::close()
{
    if (fd == NoFile)
        return;
    purge();
    release();
}

void SerialPort::release()
{
    if (fd != NoFile)
        ::CloseHandle(nativeOf(fd));
    fd = NoFile;
    inputBegin = inputEnd = 0;
    replyDeadline.reset();
}

void SerialPort::loseLine(const char* cause)
{
    coutPortLine(portName, "Line lost.");
    Trace::event(std::string("line lost (") + cause + ")");
    // Nothing is left to purge on a line that is gone.
    release();
}

void SerialPort::writeByte(UInt08 byte)
{
    writeBytes(&byte, 1);
}

void SerialPort::writeBytes(const UInt08* bytes, std::size_t count)
{
    // A write that took nothing within its timeout is left alone rather
    // than tried again without end; the reply's timeout then tells.
    std::size_t written = 0;
    while (fd != NoFile && written < count) {
        DWORD n = 0;
        if (!::WriteFile(nativeOf(fd), bytes + written, static_cast<DWORD>(count - written), &n, nullptr)) {
            loseLine(describeError(::GetLastError()).c_str());
            return;
        }
        if (n == 0)
            return;
        written += n;
    }
}

void SerialPort::beginReply()
{
    replyDeadline = Clock::now() + timeouts.serialDeadline();
}

LinkRead SerialPort::readByte(UInt08& byte)
{
    if (fd == NoFile)
        return LinkRead::ReceiveError;
    if (inputBegin < inputEnd) {
        byte = input[inputBegin++];
        return LinkRead::Byte;
    }
    // The silence is measured from the last byte received, as a serial
    // line's inter-character timer does.
    const auto silenceEnd = Clock::now() + timeouts.serialSilence;
    const bool deadlineFirst = replyDeadline && *replyDeadline < silenceEnd;
    const auto waitEnd = deadlineFirst ? *replyDeadline : silenceEnd;
    for (;;) {
        const auto wait = until(waitEnd);
        if (wait.count() == 0) {
            // A device at the edge of the silence may still answer; the line
            // settles before it carries anything else.
            unsettled = replyDeadline.has_value();
            Trace::event(deadlineFirst ? "deadline of " + printSeconds(timeouts.serialDeadline()) + " s passed"
                                       : "timeout after " + printSeconds(timeouts.serialSilence) + " s");
            return deadlineFirst ? LinkRead::Deadline : LinkRead::Silence;
        }
        DWORD got = 0;
        if (!readArrived(nativeOf(fd), wait, input.data(), input.size(), got)) {
            // A USB adapter pulled out fails every call on its handle.
            loseLine(describeError(::GetLastError()).c_str());
            return LinkRead::LineLost;
        }
        if (got > 0) {
            inputBegin = 0;
            inputEnd = got;
            byte = input[inputBegin++];
            return LinkRead::Byte;
        }
        // Nothing within the wait: silence, unless the port can no longer
        // tell its state, which is a line gone without a failing read.
        DWORD errors = 0;
        if (!::ClearCommError(nativeOf(fd), &errors, nullptr)) {
            loseLine(describeError(::GetLastError()).c_str());
            return LinkRead::LineLost;
        }
    }
}

bool SerialPort::takeIfNext(UInt08 expected)
{
    if (fd == NoFile)
        return false;
    if (inputBegin == inputEnd) {
        DWORD got = 0;
        if (!readArrived(nativeOf(fd), LinkSupport::FollowingByteWait, input.data(), input.size(), got) || got == 0)
            return false;  // a lost line is for the next read to find
        inputBegin = 0;
        inputEnd = got;
    }
    if (input[inputBegin] != expected)
        return false;
    ++inputBegin;
    return true;
}

void SerialPort::settle()
{
    // What arrives is the late reply to the exchange that gave up, or more
    // of the chatter that outlasted its deadline; either would be taken as
    // the answer to the next request, or to the first of the next run. It
    // ends once the line has been quiet for the quiet wait after the last
    // byte; when nothing comes, after the answer timeout.
    unsettled = false;
    const auto giveUp = Clock::now() + timeouts.serialSilence;
    auto quietEnd = giveUp;
    std::size_t discarded = 0;
    while (fd != NoFile && Clock::now() < giveUp) {
        DWORD got = 0;
        const auto wait = until(std::min(quietEnd, giveUp));
        // Quiet, or a line gone, which the next read reports.
        if (wait.count() == 0 || !readArrived(nativeOf(fd), wait, input.data(), input.size(), got) || got == 0)
            break;
        discarded += got;
        quietEnd = Clock::now() + QuietGap;
    }
    tracePurged(discarded);
}

void SerialPort::purge()
{
    replyDeadline.reset();
    if (fd == NoFile)
        return;
    if (unsettled) {
        inputBegin = inputEnd = 0;
        settle();
    }
    DWORD errors = 0;
    COMSTAT status{};
    const std::size_t waiting
        = Trace::active() && ::ClearCommError(nativeOf(fd), &errors, &status) ? status.cbInQue : 0;
    tracePurged(inputEnd - inputBegin + waiting);
    inputBegin = inputEnd = 0;
    ::PurgeComm(nativeOf(fd), PURGE_RXCLEAR | PURGE_TXCLEAR);
}
