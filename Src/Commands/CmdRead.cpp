// read: fetches 1 to 64 data bytes from a service location of a device and
// prints them in the chosen format.
#include "Commands/Commands.h"
#include "Commands/DeviceMessages.h"
#include "Commands/ParamReader.h"
#include "Commands/RunFacts.h"
#include "Formats/ByteCodec.h"
#include "Formats/Formats.h"
#include "Ground/EscapedText.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace {

// One complete value of format.width bytes.
std::string printValue(const UInt08* bytes, const Format& format)
{
    const int width = format.width;
    switch (format.type) {
    case FormatType::UInt:
        return printDec(joinUInt(bytes, width), 0, '0');
    case FormatType::SInt:
        return printDec(joinSInt(bytes, width), 0, ' ');
    case FormatType::Hex:
        return printHex(joinUInt(bytes, width), 2 * width) + "h";
    case FormatType::Bin:
        return printBin(joinUInt(bytes, width), 8 * width) + "b";
    case FormatType::Float:
        return printDec(static_cast<double>(std::bit_cast<float>(joinUInt(bytes, 4))));
    case FormatType::Char:
        return printEscaped(std::string(1, static_cast<char>(bytes[0])));
    case FormatType::Fix1:
    case FormatType::Fix2:
    case FormatType::Fix3:
    case FormatType::Fix4:
    case FormatType::Fix5:
    case FormatType::Fix6:
        return printDec(joinSInt(bytes, width), fixpointDecimals(format.type));
    case FormatType::Text:
        break;
    }
    return std::string();
}

// The values separated by blanks. Bytes that do not fill a last value are
// shown raw, with a question mark for each missing byte, so a count that
// does not match the format is visible rather than silently dropped.
std::string printValues(const ByteVector& data, const Format& format)
{
    const std::size_t count = data.size();
    const std::size_t width = static_cast<std::size_t>(std::max(format.width, 1));
    std::string line;
    std::size_t at = 0;
    for (; at + width <= count; at += width) {
        line += printValue(&data[at], format);
        if (at + width < count)
            line += " ";
    }
    if (at < count) {
        line += " Rest: [";
        for (std::size_t i = at; i < count; ++i) {
            if (i > at)
                line += ", ";
            line += printHex(data[i], 0) + "h";
        }
        for (std::size_t i = count - at; i < width; ++i)
            line += ", ?";
        line += "]";
    }
    return line;
}

// Up to the first zero byte, unconverted; only control characters are
// escaped, so that the device cannot end the line or steer the terminal.
std::string printText(const ByteVector& data)
{
    const auto end = std::find(data.begin(), data.end(), UInt08{0});
    return "\"" + printEscaped(std::string(data.begin(), end)) + "\"";
}

}  // namespace

namespace {

RunOutcome readLocation(const ArgList& args, RavUze& client, RunFacts::Notes& notes)
{
    ParamReader params(args, notes);
    PexAddress address;
    PexLocation location;
    int count = 0;
    if (!params.openInterface(client) || !params.takeAddress(address) || !params.takeLocation(location)
        || !params.takeDec(count, "<count>", std::numeric_limits<int>::min(),
                           std::numeric_limits<int>::max()))
        return params.failure();
    // One message carries at most 64 data bytes.
    if (count < 1 || count > PexMessage::MaxData)
        return failWith(RunOutcome::BadParameter, "<count> out of range exceeded: 1 .. 64.");
    Format format = formatTable[0];
    if (!params.atEnd()) {
        if (const ParseVerdict verdict = parseFormat(params.word(), format); !verdict) {
            params.rejectWord("<format>", verdict.explained);
            return params.failure();
        }
        params.skip();
        if (!params.expectEnd())
            return params.failure();
    }

    // What this command reads is only worth reading while it can be printed.
    if (coutFailed())
        return RunOutcome::OutputFailure;
    notes.readRequest(count, format.name);
    const PexMessage reply = client.transceive(PexMessage(address, location, count));
    if (!reply.isValid())
        return coutNoResponse(address);
    coutLine(notes.readValue(reply.data(), format.type == FormatType::Text ? printText(reply.data())
                                                                               : printValues(reply.data(), format)));
    return RunOutcome::Ok;
}

}  // namespace

RunOutcome cmdRead(const ArgList& args, RunFacts::Notes& notes)
{
    RavUze client;
    return linkOr(client, readLocation(args, client, notes));
}
