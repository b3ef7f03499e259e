// The number texts against the C library: the double parser against
// strtod, the double printer against "%.*f", the integer printers against
// "%*d"/"%0*d"/"%0*X" and a plain binary writer.
#include "Formats/Formats.h"
#include "Params/Params.h"
#include "FuzzSupport.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Takes a T off the front of the input, moving the caller's pointer and size along. When too few
// bytes are left it gives zero and consumes nothing, so a smaller take may still succeed: of ten
// bytes the double gets eight, decimals one, both 32-bit values are 0 and width gets the last.
template <typename T>
T take(const std::uint8_t*& data, std::size_t& size)
{
    T value{};
    if (size >= sizeof(T)) {
        // Copied rather than cast, since the input has no alignment promised for T.
        std::memcpy(&value, data, sizeof(T));
        data += sizeof(T);
        size -= sizeof(T);
    }
    return value;
}

// The pattern must take an int for its star and then a long long; callers keep the width to at
// most 21, well inside the buffer.
std::string format(const char* pattern, int width, long long value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, width, value);
    return text;
}

void checkDoubleParser(const std::string& word)
{
    double parsed = 0;
    bool accepted = parseDec(word, parsed);

    // strtod sets errno on a range error but never clears it, so an old ERANGE would spoil this
    // word.
    errno = 0;
    char* end = nullptr;
    double expected = std::strtod(word.c_str(), &end);
    bool converted = end != word.c_str() && errno != ERANGE;
    // strtod skips leading white space itself but stops before trailing white space, which the
    // parser has to accept too.
    while (converted && *end != '\0' && std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    // Only the bare words inf, infinity and nan are numbers; strtod's
    // nan(...) form is not.
    bool wanted = converted && *end == '\0' && lowerOf(word).find("nan(") == std::string::npos;

    if (accepted != wanted)
        fuzzFail("parseDec(double) acceptance differs from strtod for \"" + word + "\"");
    if (!accepted && !std::isnan(parsed))
        fuzzFail("rejected double is not NaN");
    // Compared bit by bit so that -0 and 0 count as different; a NaN has many bit patterns, so
    // there only being NaN counts.
    if (accepted && !(std::isnan(expected) ? std::isnan(parsed)
                                           : std::memcmp(&parsed, &expected, sizeof parsed) == 0))
        fuzzFail("parseDec(double) value differs from strtod for \"" + word + "\"");
}

void checkDoublePrinter(double value, int decimals)
{
    // PexInvalid asks for six decimals and is tested before the clamp to 0..10: -3 gives 0, 12
    // gives 10.
    int used = decimals == PexInvalid ? 6 : decimals < 0 ? 0 : decimals > 10 ? 10 : decimals;
    double shown = value == 0 ? 0.0 : value;  // no sign for a negative zero
    // Room for the largest double: 309 digits, a sign, the point, ten decimals and the NUL.
    char expected[400];
    std::snprintf(expected, sizeof expected, "%.*f", used, shown);
    std::string got = printDec(value, decimals);
    if (got != expected)
        fuzzFail("printDec(double) " + got + " != " + expected);
}

void checkIntegerPrinters(std::int32_t signedValue, std::uint32_t unsignedValue, int width, int digits)
{
    // printf would read a negative star width as left alignment, so the clamp has to come before
    // the call.
    int clamped = width < 0 ? 0 : width > 21 ? 21 : width;
    if (printDec(static_cast<int>(signedValue), width, ' ') != format("%*lld", clamped, signedValue))
        fuzzFail("printDec(int, ' ')");
    if (printDec(static_cast<int>(signedValue), width, '0') != format("%0*lld", clamped, signedValue))
        fuzzFail("printDec(int, '0')");
    if (printDec(static_cast<unsigned>(unsignedValue), width, '0') != format("%0*lld", clamped, unsignedValue))
        fuzzFail("printDec(unsigned, '0')");

    int hexDigits = digits < 0 ? 0 : digits > 20 ? 20 : digits;
    std::string hex = format("%0*llX", hexDigits, unsignedValue);
    if (hex.empty() || (hexDigits == 0 && unsignedValue == 0))
        hex = "0";
    if (printHex(unsignedValue, digits) != hex)
        fuzzFail("printHex");

    int binDigits = digits < 0 ? 0 : digits > 70 ? 70 : digits;
    std::string bin;
    // The lowest bit comes first and each later one goes in front of it: 6 grows as 0, 10, 110.
    for (std::uint32_t rest = unsignedValue; rest != 0; rest >>= 1)
        bin.insert(bin.begin(), static_cast<char>('0' + (rest & 1)));
    if (bin.empty())
        bin = "0";
    if (static_cast<int>(bin.size()) < binDigits)
        bin.insert(0, static_cast<std::size_t>(binDigits) - bin.size(), '0');
    if (printBin(unsignedValue, digits) != bin)
        fuzzFail("printBin");

    // The fixpoint text read back as a number is the value over 10^N.
    for (int decimals = 1; decimals <= 6; ++decimals) {
        std::string text = printDec(static_cast<int>(signedValue), static_cast<FixPType>(decimals));
        char* end = nullptr;
        long long whole = std::strtoll(text.c_str(), &end, 10);
        // The smallest int still runs through printDec above, but its text is not compared.
        if (signedValue == INT32_MIN)
            continue;
        if (*end != '.' || std::strlen(end + 1) != static_cast<std::size_t>(decimals))
            fuzzFail("fixpoint text shape " + text);
        long long scale = 1;
        for (int i = 0; i < decimals; ++i)
            scale *= 10;
        long long fraction = std::strtoll(end + 1, nullptr, 10);
        long long magnitude = (whole < 0 ? -whole : whole) * scale + fraction;
        // The sign comes from the text because the whole part can lose it: -5 with two decimals
        // prints as -0.05, where whole is 0, fraction 5 and magnitude 5.
        long long back = text[0] == '-' ? -magnitude : magnitude;
        if (back != signedValue)
            fuzzFail("fixpoint text value " + text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CoutCapture quiet;
    const std::uint8_t* cursor = data;
    std::size_t left = size;
    // The order of the takes is the input layout, 19 bytes in all; changing it gives saved inputs
    // another meaning.
    double value = take<double>(cursor, left);
    int decimals = take<std::int8_t>(cursor, left);
    if (decimals == -128)
        decimals = PexInvalid;
    auto signedValue = take<std::int32_t>(cursor, left);
    auto unsignedValue = take<std::uint32_t>(cursor, left);
    int width = take<std::int8_t>(cursor, left);
    int digits = take<std::int8_t>(cursor, left);

    checkDoublePrinter(value, decimals);
    checkIntegerPrinters(signedValue, unsignedValue, width, digits);
    // The whole input as a word, up to a NUL (a command-line word has none).
    std::string word(reinterpret_cast<const char*>(data), size);
    word = word.substr(0, word.find('\0'));
    checkDoubleParser(word);
    return 0;
}
