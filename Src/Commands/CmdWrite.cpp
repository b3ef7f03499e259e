// write: encodes values given on the command line in the chosen format and
// writes the resulting 1 to 64 data bytes to a service location of a device.
#include "Commands/Commands.h"
#include "Commands/DeviceMessages.h"
#include "Commands/ParamReader.h"
#include "Commands/RunFacts.h"
#include "Formats/ByteCodec.h"
#include "Formats/Formats.h"
#include "Ground/EscapedText.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The largest data block one message carries.
constexpr std::size_t MaxBytes = PexMessage::MaxData;

RunOutcome coutTooManyBytes()
{
    return failWith(RunOutcome::BadParameter, "number of <data> out of range: 1 .. 64.");
}

// The value times 10^decimals, rounded half away from zero; false when that
// leaves the 32-bit range (or the value is not a number).
bool scaleFix(double value, int decimals, int& fixed)
{
    static constexpr double Scale[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0};
    const double scaled = std::round(value * Scale[decimals]);
    if (!(scaled >= -2147483648.0 && scaled <= 2147483647.0))
        return false;
    fixed = static_cast<int>(scaled);
    return true;
}

// The bit pattern of the single nearest to value. A double beyond the
// single range must not simply be cast (that is undefined): from the
// midpoint between the largest single and 2^128 on, the nearest single
// (ties to even) is infinity.
std::uint32_t singlePattern(double value)
{
    float single = 0.0f;
    if (std::isnan(value))
        single = std::signbit(value) ? -std::numeric_limits<float>::quiet_NaN()
                                     : std::numeric_limits<float>::quiet_NaN();
    else if (std::fabs(value) >= std::ldexp(1.0, 128) - std::ldexp(1.0, 103))
        single = std::signbit(value) ? -std::numeric_limits<float>::infinity()
                                     : std::numeric_limits<float>::infinity();
    else
        single = static_cast<float>(value);
    return std::bit_cast<std::uint32_t>(single);
}

// Parses one data word and appends its bytes; false, with nothing appended,
// when the word is no value of the format or does not fit its width.
bool encodeValue(const std::string& word, const Format& format, ByteVector& bytes)
{
    const int width = format.width;
    switch (format.type) {
    case FormatType::UInt: {
        unsigned value = 0;
        return parseDec(word, value) && disjoin(value, width, bytes);
    }
    case FormatType::SInt: {
        int value = 0;
        return parseDec(word, value) && disjoin(value, width, bytes);
    }
    case FormatType::Hex: {
        unsigned value = 0;
        return parseHex(word, value) && disjoin(value, width, bytes);
    }
    case FormatType::Bin: {
        unsigned value = 0;
        return parseBin(word, value) && disjoin(value, width, bytes);
    }
    case FormatType::Float: {
        double value = 0;
        return parseDec(word, value) && disjoin(static_cast<unsigned>(singlePattern(value)), 4, bytes);
    }
    case FormatType::Char: {
        // Through the signed range of one byte: only 7-bit characters pass.
        UInt08 value = 0;
        return parseChar(word, value) && disjoin(static_cast<int>(value), 1, bytes);
    }
    case FormatType::Fix1:
    case FormatType::Fix2:
    case FormatType::Fix3:
    case FormatType::Fix4:
    case FormatType::Fix5:
    case FormatType::Fix6: {
        double value = 0;
        int fixed = 0;
        return parseDec(word, value) && scaleFix(value, fixpointDecimals(format.type), fixed)
            && disjoin(fixed, width, bytes);
    }
    case FormatType::Text:
        break;
    }
    return false;
}

// A text is one word (the shell's quotes keep its blanks), sent with its
// closing zero byte. Ok, or the parameter's failure after its message.
RunOutcome collectText(const ParamReader& params, ByteVector& bytes)
{
    if (params.remaining() != 1)
        return failWith(RunOutcome::BadParameter, "For <text> use double quotes.");
    if (params.word().size() + 1 > MaxBytes)
        return coutTooManyBytes();
    bytes.assign(params.word().begin(), params.word().end());
    bytes.push_back(0);
    return RunOutcome::Ok;
}

// The values, one word each. Ok, or the parameter's failure after its
// message; formatWord is what the format word's parser said, which may
// have explained the first word already.
RunOutcome collectValues(ParamReader& params, const Format& format, const ParseVerdict& formatWord,
                         ByteVector& bytes)
{
    // A format word without data leaves the data empty: the request is then
    // invalid, goes out as an empty line and gets no valid reply.
    for (; !params.atEnd(); params.skip()) {
        if (!encodeValue(params.word(), format, bytes)) {
            if (!bytes.empty())
                return failWith(RunOutcome::BadParameter, "Invalid value for format " + format.name + ": \""
                                                              + printEscaped(params.word()) + "\".");
            params.rejectWord("<format>", formatWord.explained);
            return params.failure();
        }
        if (bytes.size() > MaxBytes)
            return coutTooManyBytes();
    }
    return RunOutcome::Ok;
}

RunOutcome writeLocation(const ArgList& args, RavUze& client, RunFacts::Notes& notes)
{
    ParamReader params(args, notes);
    PexAddress address;
    PexLocation location;
    if (!params.openInterface(client) || !params.takeAddress(address) || !params.takeLocation(location)
        || !params.require("<data> or <format>"))
        return params.failure();
    // A word that is no format word is already the first value; parseFormat
    // may still have printed its byte-width message for it.
    Format format = formatTable[0];
    const ParseVerdict formatWord = parseFormat(params.word(), format);
    if (formatWord)
        params.skip();

    ByteVector bytes;
    const RunOutcome collected = format.type == FormatType::Text
                                     ? collectText(params, bytes)
                                     : collectValues(params, format, formatWord, bytes);
    if (collected != RunOutcome::Ok)
        return collected;
    notes.writeRequest(format.name, bytes);

    const PexMessage reply = client.transceive(PexMessage(address, location, bytes));
    if (!reply.isValid())
        return coutNoResponse(address);
    return RunOutcome::Ok;
}

}  // namespace

RunOutcome cmdWrite(const ArgList& args, RunFacts::Notes& notes)
{
    RavUze client;
    return linkOr(client, writeLocation(args, client, notes));
}
