// The serial-line link on Windows: a COM port, opened exclusively as Windows
// always opens one, raw 57600 8N1.
#include "Links/SerialPort.h"

#include "Ground/Interrupt.h"
#include "Ground/WideText.h"
#include "Links/LinkSupport.h"
#include "Links/SerialPortNamesWin32.h"

#include <algorithm>
#include <string>

#include <windows.h>

using LinkSupport::QuietGap;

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

// Windows gives the port to this program alone by itself, and offers no
// setting that the open would have to put back at close.
struct SerialPort::LineChanges {};

void SerialPort::LineChangesEnd::operator()(LineChanges* changes) const
{
    delete changes;
}

bool SerialPort::openLine(const char* name, bool& inUse)
{
    const std::wstring path = wideOf(SerialPortNames::devicePath(name ? name : ""));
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
        inUse = SerialPortNames::isHeldElsewhere(openError);
        return false;
    }
    // Windows offers no call for an adapter's latency timer; README says
    // where its driver settings keep it.
    fd = candidate;
    return true;
}

void SerialPort::closeLine()
{
    if (fd != NoFile)
        ::CloseHandle(nativeOf(fd));
    fd = NoFile;
}

SerialPort::LineInput SerialPort::awaitInput(Clock::time_point moment, std::size_t& count, std::string& cause)
{
    for (;;) {
        // A request to end that ends this wait is acted on within a slice:
        // a read of the port cannot be woken by a console event, so no read
        // waits longer than one slice.
        Interrupt::endIfWaitEnds();
        const auto wait = std::min(until(moment), std::chrono::milliseconds(Interrupt::WaitSliceMilliseconds));
        if (wait.count() == 0)
            return LineInput::Quiet;
        DWORD got = 0;
        if (!readArrived(nativeOf(fd), wait, input.data(), input.size(), got)) {
            // A USB adapter pulled out fails every call on its handle.
            cause = describeError(::GetLastError());
            return LineInput::Lost;
        }
        if (got > 0) {
            count = got;
            return LineInput::Bytes;
        }
        // Nothing within the wait: quiet, unless the port can no longer
        // tell its state, which is a line gone without a failing read.
        DWORD errors = 0;
        if (!::ClearCommError(nativeOf(fd), &errors, nullptr)) {
            cause = describeError(::GetLastError());
            return LineInput::Lost;
        }
    }
}

std::optional<std::size_t> SerialPort::writeSome(const UInt08* bytes, std::size_t count, std::string& cause)
{
    DWORD n = 0;
    if (!::WriteFile(nativeOf(fd), bytes, static_cast<DWORD>(count), &n, nullptr)) {
        cause = describeError(::GetLastError());
        return std::nullopt;
    }
    return n;
}

std::size_t SerialPort::queuedInput()
{
    DWORD errors = 0;
    COMSTAT status{};
    return ::ClearCommError(nativeOf(fd), &errors, &status) ? status.cbInQue : 0;
}

void SerialPort::discardQueued()
{
    ::PurgeComm(nativeOf(fd), PURGE_RXCLEAR | PURGE_TXCLEAR);
}
