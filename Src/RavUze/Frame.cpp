// Request and reply frames of the gateway's line protocol, and the exchange
// of one line over the link.
#include "RavUze/Frame.h"

#include "Ground/Characters.h"
#include "Ground/EscapedText.h"
#include "Ground/Trace.h"
#include "Links/IODevice.h"

#include <cstddef>

namespace RavUzeFrame {

namespace {

constexpr UInt08 FunctionReadRequest = 0xC2;
constexpr UInt08 FunctionWriteRequest = 0xC3;
constexpr UInt08 FunctionWriteReply = 0xC0;
constexpr UInt08 CrcStart = 0xFF;
constexpr int HeaderSize = 7;

// Seven header bytes, up to 64 data bytes and the CRC, two digits each.
constexpr std::size_t MaxRequestText = 2 * (HeaderSize + PexMessage::MaxData + 1);

// A gateway that keeps sending white space (an echo of empty lines, a
// stuck line) would otherwise hold the exchange forever, because skipped
// bytes never fill the line buffer. No sane reply comes anywhere near this.
constexpr std::size_t MaxReplyTraffic = 8 * MaxReplyLine;

// Writes the two upper-case digits of byte at text, advances text past them
// and terminates the buffer behind them.
void printHex08(char*& text, UInt08 byte)
{
    text[0] = HexDigits[byte >> 4];
    text[1] = HexDigits[byte & 0x0F];
    text += 2;
    *text = '\0';
}

bool isLineWhiteSpace(char character)
{
    return character == ' ' || (character >= '\t' && character <= '\r');
}

}  // namespace

void updateCRC(UInt08 byte, UInt08& crc)
{
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
        const bool carry = (crc & 0x01) != 0;
        crc = static_cast<UInt08>(crc >> 1);
        if (carry)
            crc ^= 0x8C;
    }
}

bool parseHex08(const char*& text, UInt08& byte)
{
    byte = 0;
    // The second character is looked at only after the first one passed, so
    // a terminating NUL is never read past.
    const int high = hexDigitValue(text[0]);
    if (high < 0)
        return false;
    const int low = hexDigitValue(text[1]);
    if (low < 0)
        return false;
    byte = static_cast<UInt08>(high * 16 + low);
    text += 2;
    return true;
}

std::string encodeRequest(const PexMessage& request)
{
    if (!request.isValid())
        return std::string();

    const int location = request.location();
    const UInt08 header[HeaderSize] = {
        request.access() == PexService::Write ? FunctionWriteRequest : FunctionReadRequest,
        static_cast<UInt08>(request.address().net()),
        static_cast<UInt08>(request.address().dev()),
        static_cast<UInt08>(location >> 16),
        static_cast<UInt08>(location >> 8),
        static_cast<UInt08>(location),
        static_cast<UInt08>(request.count()),
    };

    char buffer[MaxRequestText + 1];
    char* text = buffer;
    UInt08 crc = CrcStart;
    for (UInt08 byte : header) {
        updateCRC(byte, crc);
        printHex08(text, byte);
    }
    // A read request carries only the count; its zero bytes stay home.
    if (request.access() == PexService::Write) {
        for (UInt08 byte : request.data()) {
            updateCRC(byte, crc);
            printHex08(text, byte);
        }
    }
    printHex08(text, crc);
    return std::string(buffer, static_cast<std::size_t>(text - buffer));
}

void sendRequest(IODevice& link, const std::string& request)
{
    // Whatever the gateway said after the previous reply must not be taken
    // as the answer to this request.
    link.purge();
    // The whole line in one piece: a serial line then carries it in one
    // write instead of one per character.
    const std::string wire = request + "\r\n";
    if (Trace::active())
        Trace::event("> " + printRecorded(request));
    link.writeBytes(reinterpret_cast<const UInt08*>(wire.data()), wire.size());
    link.beginReply();
}

ReplyLine readReply(IODevice& link)
{
    // The reply as it came, for the trace: everything read but the line end
    // that completed it, also when no complete line came.
    const bool tracing = Trace::active();
    std::string received;
    const auto traceReply = [&] {
        if (tracing && !received.empty())
            Trace::event("< " + printRecorded(received));
    };

    char line[MaxReplyLine + 1];
    std::size_t length = 0;
    for (std::size_t traffic = 0; traffic < MaxReplyTraffic; ++traffic) {
        UInt08 byte = 0;
        const LinkRead read = link.readByte(byte);
        if (read != LinkRead::Byte) {
            traceReply();
            return {std::string(), read};
        }
        const bool endOfLine = byte == 0 || (byte >= 0x0A && byte <= 0x0D);
        if (endOfLine && length > 0) {
            traceReply();
        } else if (tracing) {
            received.push_back(static_cast<char>(byte));
        }
        if (byte == '\t')
            byte = ' ';
        if (length == 0) {
            if (endOfLine || byte == ' ')
                continue;
        } else if (endOfLine) {
            // The LF of a CR LF belongs to this reply; left behind, it would
            // look like stale input before the next request.
            if (byte == '\r')
                link.takeIfNext('\n');
            if (line[length - 1] == ' ')
                --length;
            return {std::string(line, length), LinkRead::Byte};
        } else if (byte == ' ' && line[length - 1] == ' ') {
            continue;
        }
        if (length == MaxReplyLine) {
            traceReply();
            return {};
        }
        line[length++] = static_cast<char>(byte);
    }
    traceReply();
    return {};
}

bool isDamaged(ReplyCheck check)
{
    return check != ReplyCheck::Valid && check != ReplyCheck::NoLine && check != ReplyCheck::NoFrame;
}

bool isMismatch(ReplyCheck check)
{
    return check == ReplyCheck::Function || check == ReplyCheck::Address || check == ReplyCheck::Location
           || check == ReplyCheck::Count;
}

const char* printReplyCheck(ReplyCheck check)
{
    switch (check) {
    case ReplyCheck::Valid: return "valid";
    case ReplyCheck::NoLine: return "no line";
    case ReplyCheck::NoFrame: return "no frame";
    case ReplyCheck::NotHex: return "no hex digit";
    case ReplyCheck::Length: return "length";
    case ReplyCheck::CheckValue: return "check value";
    case ReplyCheck::Plate: return "no valid plate";
    case ReplyCheck::Function: return "function";
    case ReplyCheck::Address: return "address";
    case ReplyCheck::Location: return "location";
    case ReplyCheck::Count: return "count";
    case ReplyCheck::NotAsked: return "no such request";
    }
    return "?";
}

ReplyCheck readFrame(const std::string& line, FrameHeader& header, ByteVector& data)
{
    if (line.empty())
        return ReplyCheck::NoLine;
    if (!beginsLikeReply(line))
        return ReplyCheck::NoFrame;

    const char* text = line.c_str();
    const char* const end = text + line.size();
    while (text < end && isLineWhiteSpace(*text))
        ++text;
    // Two digits that are not there: the line ended (its terminating NUL
    // included), else a character that is no digit.
    const auto badDigits = [&text, end] { return end - text < 2 ? ReplyCheck::Length : ReplyCheck::NotHex; };

    UInt08 crc = CrcStart;
    UInt08 bytes[HeaderSize];
    for (UInt08& byte : bytes) {
        if (!parseHex08(text, byte))
            return badDigits();
        updateCRC(byte, crc);
    }
    // The frame is read by its own count, so that a sound answer to another
    // request is told from one spoilt on its way: only the first is a stray.
    // (The code is C0 or C1 here; any other line was no frame.)
    const bool write = bytes[0] == FunctionWriteReply;
    data.assign(write ? 0 : bytes[6], 0);
    for (UInt08& byte : data) {
        if (!parseHex08(text, byte))
            return badDigits();
        updateCRC(byte, crc);
    }

    // Nothing may follow the CRC: a longer line is not this reply. The end
    // is compared by position so that an embedded NUL cannot hide a tail.
    UInt08 received = 0;
    if (!parseHex08(text, received))
        return badDigits();
    if (text != end)
        return ReplyCheck::Length;
    if (received != crc)
        return ReplyCheck::CheckValue;
    header = {write, PexAddress(bytes[1], bytes[2]), bytes[3] * 65536 + bytes[4] * 256 + bytes[5], bytes[6]};
    return ReplyCheck::Valid;
}

Reply checkReply(const std::string& line, const PexMessage& request)
{
    Reply refused{ReplyCheck::NoLine, request};
    refused.message.invalidate();
    const auto refuse = [&refused](ReplyCheck why) {
        refused.check = why;
        return refused;
    };
    if (line.empty())
        return refused;
    if (!beginsLikeReply(line))
        return refuse(ReplyCheck::NoFrame);
    // An invalid request was never sent as a frame, so no line can answer
    // it; without this a read of 65 bytes (kept as 64) would accept the
    // reply to a read of 64.
    if (!request.isValid())
        return refuse(ReplyCheck::NotAsked);

    FrameHeader header;
    ByteVector data;
    const ReplyCheck frame = readFrame(line, header, data);
    if (frame != ReplyCheck::Valid)
        return refuse(frame);
    // A read must be answered by a read reply and a write by a write reply:
    // anything else is the answer to some other request.
    const PexService::Access answered = header.write ? PexService::Write : PexService::Read;
    if (answered != request.access())
        return refuse(ReplyCheck::Function);
    if (header.address != request.address())
        return refuse(ReplyCheck::Address);
    if (header.location != int(request.location()))
        return refuse(ReplyCheck::Location);
    if (header.count != request.count())
        return refuse(ReplyCheck::Count);

    if (!header.write) {
        PexMessage reply(request.address(), request.location(), request.count());
        for (int index = 0; index < reply.count(); ++index)
            reply[index] = data[static_cast<std::size_t>(index)];
        return {ReplyCheck::Valid, reply};
    }
    return {ReplyCheck::Valid,
            PexMessage(request.address(), request.location(), ByteVector(static_cast<std::size_t>(request.count()), 0))};
}

PexMessage parseResponsePdu(const std::string& line, const PexMessage& request)
{
    return checkReply(line, request).message;
}

bool beginsLikeReply(const std::string& line)
{
    std::size_t at = 0;
    while (at < line.size() && isLineWhiteSpace(line[at]))
        ++at;
    if (line.size() - at < 2 || (line[at] != 'C' && line[at] != 'c'))
        return false;
    return line[at + 1] == '0' || line[at + 1] == '1';
}

}  // namespace RavUzeFrame
