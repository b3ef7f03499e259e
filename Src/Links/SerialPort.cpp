// The serial-line link: what it does with the line on every platform; the
// calls on the line itself are in SerialPortPosix.cpp and SerialPortWin32.cpp.
#include "Links/SerialPort.h"

#include "Ground/Trace.h"
#include "Links/LinkSupport.h"

using LinkSupport::coutPortLine;
using LinkSupport::LongestQuietWait;
using LinkSupport::QuietGap;
using LinkSupport::tracePurged;

SerialPort::SerialPort(const LinkTimeouts& linkTimeouts) : timeouts(linkTimeouts) {}

SerialPort::~SerialPort()
{
    release();
}

bool SerialPort::open(const char* name)
{
    close();
    const std::string given = name ? name : "";
    bool inUse = false;
    if (!openLine(name, inUse)) {
        namedFailure = inUse ? coutPortLine(RunOutcome::PortInUse, given, "In use by another program.")
                             : coutPortLine(RunOutcome::LinkFailure, given, "Open failure.");
        return false;
    }
    portName = given;
    waitForQuiet();
    return true;
}

void SerialPort::waitForQuiet()
{
    const auto giveUp = Clock::now() + LongestQuietWait;
    std::size_t discarded = 0;
    while (fd != NoFile && Clock::now() < giveUp) {
        std::size_t got = 0;
        std::string cause;
        // Quiet, or a line gone, which the first exchange reports.
        if (awaitInput(Clock::now() + QuietGap, got, cause) != LineInput::Bytes)
            break;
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
    closeLine();
    inputBegin = inputEnd = 0;
    replyDeadline.reset();
    replyStart.reset();
    silenceFrom.reset();
    lateWait = false;
}

void SerialPort::loseLine(const char* cause)
{
    namedFailure = coutPortLine(RunOutcome::LineLost, portName, "Line lost.");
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
    // A write that took nothing (within its timeout, where the line has
    // one) is left alone rather than tried again without end; the reply's
    // timeout then tells.
    std::size_t written = 0;
    while (fd != NoFile && written < count) {
        std::string cause;
        const std::optional<std::size_t> n = writeSome(bytes + written, count - written, cause);
        if (!n) {
            loseLine(cause.c_str());
            return;
        }
        if (*n == 0)
            return;
        written += *n;
    }
}

void SerialPort::beginReply()
{
    replyStart = Clock::now();
    replyDeadline = *replyStart + timeouts.serialDeadline();
    silenceFrom.reset();
    lateWait = false;
}

void SerialPort::replyRefused()
{
    silenceFrom = replyStart;
}

void SerialPort::beginLateWait(Clock::time_point until)
{
    replyStart.reset();
    silenceFrom.reset();
    replyDeadline = until;
    lateWait = true;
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
    // line's inter-character timer does; after a stray line, from the
    // request.
    const auto silenceEnd = silenceFrom.value_or(Clock::now()) + timeouts.serialSilence;
    const bool deadlineFirst = replyDeadline && *replyDeadline < silenceEnd;
    const auto waitEnd = deadlineFirst ? *replyDeadline : silenceEnd;
    std::size_t got = 0;
    std::string cause;
    switch (awaitInput(waitEnd, got, cause)) {
    case LineInput::Bytes:
        silenceFrom.reset();
        inputBegin = 0;
        inputEnd = got;
        byte = input[inputBegin++];
        return LinkRead::Byte;
    case LineInput::Lost:
        loseLine(cause.c_str());
        return LinkRead::LineLost;
    case LineInput::Quiet:
        break;
    }
    if (!deadlineFirst) {
        if (!lateWait)
            Trace::event("timeout after " + printSeconds(timeouts.serialSilence) + " s");
        return LinkRead::Silence;
    }
    if (!lateWait)
        Trace::event("deadline of " + printSeconds(timeouts.serialDeadline()) + " s passed");
    return LinkRead::Deadline;
}

bool SerialPort::takeIfNext(UInt08 expected)
{
    if (fd == NoFile)
        return false;
    if (inputBegin == inputEnd) {
        std::size_t got = 0;
        std::string cause;
        if (awaitInput(Clock::now() + LinkSupport::FollowingByteWait, got, cause) != LineInput::Bytes)
            return false;  // a lost line is for the next read to find
        inputBegin = 0;
        inputEnd = got;
    }
    if (input[inputBegin] != expected)
        return false;
    ++inputBegin;
    return true;
}

void SerialPort::purge()
{
    replyDeadline.reset();
    replyStart.reset();
    silenceFrom.reset();
    lateWait = false;
    if (fd == NoFile)
        return;
    const std::size_t waiting = Trace::active() ? queuedInput() : 0;
    tracePurged(inputEnd - inputBegin + waiting);
    inputBegin = inputEnd = 0;
    discardQueued();
}
