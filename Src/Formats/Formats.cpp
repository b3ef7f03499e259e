// The value formats, the number texts and the device line.
#include "Formats/Formats.h"

#include "Ground/Outcome.h"

#include "Ground/Characters.h"
#include "Ground/EscapedText.h"

#include <charconv>
#include <cmath>

namespace {

// Digits of value in the given base, zero-padded to at least digits.
std::string printBase(unsigned value, int digits, unsigned base)
{
    std::string text;
    // The loop runs at least once, so zero gives "0". Digits come lowest first and go in at the
    // front: 26 in base 16 yields A, then 1, which makes "1A".
    do {
        text.insert(text.begin(), HexDigits[value % base]);
        value /= base;
    } while (value != 0);
    // The callers clamp digits to zero or more; a negative count would turn into a huge size in
    // this cast.
    if (text.size() < static_cast<std::size_t>(digits))
        text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
    return text;
}

std::string magnitudeDigits(int value)
{
    // Widened before the sign is dropped, because negating the lowest int overflows in int:
    // -2147483648 gives "2147483648".
    const long long wide = value;
    return std::to_string(static_cast<unsigned long long>(wide < 0 ? -wide : wide));
}

int clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

std::string printPexDevice(const PexDevice& device)
{
    const PexTypePlate& plate = device.typePlate();
    std::string suffix;
    // The label wins: a program loader that has one is printed with the label and without the
    // loader note.
    if (!device.label().empty())
        suffix = " \"" + printEscaped(device.label()) + "\"";
    else if (plate.isProgramLoader())
        suffix = " (Program loader)";
    return device.address().toString() + ": " + plate.applicationType().toString() + " " +
           plate.applicationVersion().toString() + " " + plate.boardType().toString() + suffix;
}

}  // namespace

// parseFormat cuts the last two characters off an integer or fixpoint name to get its stem, so
// these names must end in an underscore and one digit. The row order follows the numbers of
// FormatType: Fix3 is 6, so fix3_2 stands at 4 * 6 + 1 = 25.
const Format formatTable[FormatCount] = {
    {"ui_1", FormatType::UInt, 1},   {"ui_2", FormatType::UInt, 2},
    {"ui_3", FormatType::UInt, 3},   {"ui_4", FormatType::UInt, 4},
    {"si_1", FormatType::SInt, 1},   {"si_2", FormatType::SInt, 2},
    {"si_3", FormatType::SInt, 3},   {"si_4", FormatType::SInt, 4},
    {"hex_1", FormatType::Hex, 1},   {"hex_2", FormatType::Hex, 2},
    {"hex_3", FormatType::Hex, 3},   {"hex_4", FormatType::Hex, 4},
    {"bin_1", FormatType::Bin, 1},   {"bin_2", FormatType::Bin, 2},
    {"bin_3", FormatType::Bin, 3},   {"bin_4", FormatType::Bin, 4},
    {"fix1_1", FormatType::Fix1, 1}, {"fix1_2", FormatType::Fix1, 2},
    {"fix1_3", FormatType::Fix1, 3}, {"fix1_4", FormatType::Fix1, 4},
    {"fix2_1", FormatType::Fix2, 1}, {"fix2_2", FormatType::Fix2, 2},
    {"fix2_3", FormatType::Fix2, 3}, {"fix2_4", FormatType::Fix2, 4},
    {"fix3_1", FormatType::Fix3, 1}, {"fix3_2", FormatType::Fix3, 2},
    {"fix3_3", FormatType::Fix3, 3}, {"fix3_4", FormatType::Fix3, 4},
    {"fix4_1", FormatType::Fix4, 1}, {"fix4_2", FormatType::Fix4, 2},
    {"fix4_3", FormatType::Fix4, 3}, {"fix4_4", FormatType::Fix4, 4},
    {"fix5_1", FormatType::Fix5, 1}, {"fix5_2", FormatType::Fix5, 2},
    {"fix5_3", FormatType::Fix5, 3}, {"fix5_4", FormatType::Fix5, 4},
    {"fix6_1", FormatType::Fix6, 1}, {"fix6_2", FormatType::Fix6, 2},
    {"fix6_3", FormatType::Fix6, 3}, {"fix6_4", FormatType::Fix6, 4},
    {"float", FormatType::Float, 4}, {"char", FormatType::Char, 1},
    {"text", FormatType::Text, 0},
};

FixPType fixpointDecimals(FormatType type)
{
    // FixN stands at index N - 1.
    static constexpr FormatType FixpointKinds[] = {FormatType::Fix1, FormatType::Fix2, FormatType::Fix3,
                                                   FormatType::Fix4, FormatType::Fix5, FormatType::Fix6};
    for (FixPType n = 1; n <= 6; ++n)
        if (type == FixpointKinds[n - 1])
            return n;
    return 0;
}

ParseVerdict parseFormat(const std::string& word, Format& format)
{
    // The width checks run row by row, so a mistyped width is reported at the
    // first row already, whatever the stem: ui_7 and foo_x both get the
    // invalid-width line.
    for (const Format& row : formatTable) {
        if (word == row.name) {
            format = row;
            return {true, std::nullopt};
        }
        // These names carry no width; cutting two characters off "float" would make "flo" a stem
        // and report a missing width for it.
        if (row.type == FormatType::Float || row.type == FormatType::Char || row.type == FormatType::Text)
            continue;
        if (word == row.name.substr(0, row.name.size() - 2))
            return {false, failWith(RunOutcome::BadParameter, "Byte width missing: \"" + word + "_?\".")};
        // The size test comes first because a shorter word, the empty one included, has no
        // character at size - 2. A digit 1 to 4 passes here in each row, so ui_3 can still reach
        // its own row.
        if (word.size() >= 2 && word[word.size() - 2] == '_' && (word.back() < '1' || word.back() > '4'))
            return {false,
                    failWith(RunOutcome::BadParameter,
                             "Invalid byte width: " + printEscaped(word.substr(word.size() - 1)) + ".")};
    }
    // Reached by words such as foo_2, whose width digit is good but whose stem is in no row.
    return {};
}

std::string printHex(unsigned value, int digits)
{
    return printBase(value, clamp(digits, 0, 20), 16);
}

std::string printBin(unsigned value, int digits)
{
    return printBase(value, clamp(digits, 0, 70), 2);
}

std::string printDec(int value, FixPType decimals)
{
    // Callers pass 1..6; the clamp only keeps a stray argument from
    // building a huge or misplaced text.
    const std::size_t n = static_cast<std::size_t>(clamp(decimals, 0, 10));
    const std::string digits = magnitudeDigits(value);
    std::string text;
    if (value < 0)
        text += '-';
    // At least one digit must stand before the point. For -5 with 2 decimals, "5" is filled up to
    // "005", and the point goes in two places from the end: "-0.05".
    if (digits.size() < n + 1)
        text.append(n + 1 - digits.size(), '0');
    text += digits;
    if (n != 0)
        text.insert(text.size() - n, 1, '.');
    return text;
}

std::string printDec(int value, int width, char fill)
{
    const std::size_t w = static_cast<std::size_t>(clamp(width, 0, 21));
    const std::string digits = magnitudeDigits(value);
    std::string text;
    if (value >= 0) {
        if (digits.size() < w)
            text.append(w - digits.size(), fill);
    } else {
        // One column is kept for the sign. -42 in width 5 has a pad of 2, giving "-0042" with zero
        // fill and two blanks before "-42" with blank fill. When the digits alone fill the width,
        // the pad is 0 and the text grows past it: -42 in width 2 stays "-42".
        const std::size_t pad = digits.size() < w ? w - digits.size() - 1 : 0;
        if (fill == '0') {
            text += '-';
            text.append(pad, '0');
        } else {
            text.append(pad, fill);
            text += '-';
        }
    }
    return text += digits;
}

std::string printDec(unsigned value, int width, char fill)
{
    const std::size_t w = static_cast<std::size_t>(clamp(width, 0, 21));
    const std::string digits = std::to_string(value);
    std::string text;
    // A number longer than the width is printed whole; the test also keeps the unsigned
    // subtraction from wrapping.
    if (digits.size() < w)
        text.append(w - digits.size(), fill);
    return text += digits;
}

std::string printDec(double value, int decimals)
{
    // NaN and infinity get their texts here, since what to_chars writes for a NaN can differ
    // between standard libraries.
    if (std::isnan(value))
        return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // Negative zero compares equal to 0, so this test catches it too.
    if (value == 0)
        value = 0.0;  // a negative zero shows no sign
    // PexInvalid is compared before the clamp, which would otherwise take it for a number of
    // decimals.
    const int precision = decimals == PexInvalid ? 6 : clamp(decimals, 0, 10);
    // The largest double has 309 integer digits; sign, point and 10 decimals fit beside them.
    char buffer[400];
    // to_chars ignores the locale, so the decimal point is a dot everywhere. 0.125 with 2 decimals
    // is an exact tie and gives "0.12".
    const std::to_chars_result done =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (done.ec != std::errc())
        return "nan";  // cannot happen with the buffer above; never a cut text
    // to_chars writes no terminating NUL; the text ends at done.ptr.
    return std::string(buffer, done.ptr);
}

void coutPexDevice(const PexDevice& device)
{
    // coutLine does not close a line that coutPart left open: the device text would continue it
    // unless endOpenLine ran before.
    coutLine(printPexDevice(device));
}
