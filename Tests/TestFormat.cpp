// The value formats: the format table, the lookup with its two messages, and
// the number texts that read, write, info and upload print.
#include "Support/Capture.h"
#include "Formats/Formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace {

constexpr int IntMin = std::numeric_limits<int>::min();

// count copies of c between head and tail. Built by appending: GCC 12 warns
// falsely (-Wrestrict) on a literal + std::string in optimised builds.
std::string run(const std::string& head, std::size_t count, char c, const std::string& tail = "")
{
    std::string text(head);
    text.append(count, c);
    text.append(tail);
    return text;
}

TEST(FormatTable, RowsFollowTypeAndWidthThenFloatCharText)
{
    const char* stems[] = {"ui", "si", "hex", "bin", "fix1", "fix2", "fix3", "fix4", "fix5", "fix6"};
    for (int type = 0; type < 10; ++type) {
        for (int width = 1; width <= 4; ++width) {
            const Format& row = formatTable[4 * type + width - 1];
            SCOPED_TRACE(row.name);
            EXPECT_EQ(row.name, std::string(stems[type]) + "_" + std::to_string(width));
            EXPECT_EQ(static_cast<int>(row.type), type);
            EXPECT_EQ(row.width, width);
        }
    }
    EXPECT_EQ(formatTable[40].name, "float");
    EXPECT_EQ(formatTable[40].type, FormatType::Float);
    EXPECT_EQ(formatTable[40].width, 4);
    EXPECT_EQ(formatTable[41].name, "char");
    EXPECT_EQ(formatTable[41].type, FormatType::Char);
    EXPECT_EQ(formatTable[41].width, 1);
    EXPECT_EQ(formatTable[42].name, "text");
    EXPECT_EQ(formatTable[42].type, FormatType::Text);
    EXPECT_EQ(formatTable[42].width, 0);
}

TEST(FormatTable, FixpointKindsHaveTheDecimalsTheirNameSaysOthersNone)
{
    for (const Format& row : formatTable) {
        SCOPED_TRACE(row.name);
        const bool fix = row.name.rfind("fix", 0) == 0;
        EXPECT_EQ(fixpointDecimals(row.type), fix ? row.name[3] - '0' : 0);
    }
}

TEST(ParseFormat, EveryRowNameFindsItsRow)
{
    for (const Format& row : formatTable) {
        SCOPED_TRACE(row.name);
        Format format{"before", FormatType::Bin, 3};
        CoutCapture out;
        EXPECT_TRUE(parseFormat(row.name, format));
        EXPECT_EQ(format.name, row.name);
        EXPECT_EQ(format.type, row.type);
        EXPECT_EQ(format.width, row.width);
        EXPECT_EQ(out.text(), "");
    }
}

TEST(ParseFormat, FailuresLeaveTheRecordAndPrintTheWidthMessages)
{
    struct Case {
        std::string word;
        std::string printed;
    };
    const Case cases[] = {
        {"UI_1", ""},
        {"fix7_2", ""},
        {"float4", ""},
        {"Float", ""},
        {"x", ""},
        {"", ""},
        {"text_1", ""},
        {"ui_", ""},
        {"ui_12", ""},
        {" ui_1", ""},
        {"ui_1 ", ""},
        {std::string(1 << 20, 'u'), ""},
        {"hex", "durevu: Byte width missing: \"hex_?\".\n"},
        {"fix3", "durevu: Byte width missing: \"fix3_?\".\n"},
        {"ui", "durevu: Byte width missing: \"ui_?\".\n"},
        {"fix6", "durevu: Byte width missing: \"fix6_?\".\n"},
        {"bin_0", "durevu: Invalid byte width: 0.\n"},
        {"si_5", "durevu: Invalid byte width: 5.\n"},
        {"abc_9", "durevu: Invalid byte width: 9.\n"},
        {"ui_7", "durevu: Invalid byte width: 7.\n"},
        {"foo_x", "durevu: Invalid byte width: x.\n"},
        {"__", "durevu: Invalid byte width: _.\n"},
        {"text_\xE9", "durevu: Invalid byte width: \xE9.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word.size() > 40 ? c.word.substr(0, 40) : c.word);
        Format format{"kept", FormatType::Fix2, 3};
        CoutCapture out;
        EXPECT_FALSE(parseFormat(c.word, format));
        EXPECT_EQ(out.text(), c.printed);
        EXPECT_EQ(format.name, "kept");
        EXPECT_EQ(format.type, FormatType::Fix2);
        EXPECT_EQ(format.width, 3);
    }
}

TEST(NumberTexts, HexAndBinPadToTheClampedDigitCount)
{
    struct Case {
        bool hex;
        unsigned value;
        int digits;
        std::string text;
    };
    const Case cases[] = {
        {true, 26, 4, "001A"},
        {true, 0, 0, "0"},
        {true, 4660, 2, "1234"},
        {true, 255, 2, "FF"},
        {true, 0xABCDEF01u, 0, "ABCDEF01"},
        {true, 0xFFFFFFFFu, 8, "FFFFFFFF"},
        {true, 1, -7, "1"},
        {true, 1, 20, std::string(19, '0') + "1"},
        {true, 1, 1000, std::string(19, '0') + "1"},
        {true, 0, IntMin, "0"},
        {false, 5, 8, "00000101"},
        {false, 0, 0, "0"},
        {false, 0xFFFFFFFFu, 1, std::string(32, '1')},
        {false, 0x80000000u, 0, run("1", 31, '0')},
        {false, 2, -1, "10"},
        {false, 1, 70, std::string(69, '0') + "1"},
        {false, 1, 71, std::string(69, '0') + "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hex ? "printHex " : "printBin ") += std::to_string(c.value) + " " + std::to_string(c.digits));
        EXPECT_EQ(c.hex ? printHex(c.value, c.digits) : printBin(c.value, c.digits), c.text);
    }
}

TEST(NumberTexts, FixpointPutsNDigitsBehindThePoint)
{
    struct Case {
        int value;
        FixPType decimals;
        std::string text;
    };
    const Case cases[] = {
        {5, 1, "0.5"},
        {-5, 2, "-0.05"},
        {-32, 1, "-3.2"},
        {123456, 3, "123.456"},
        {0, 6, "0.000000"},
        {0, 1, "0.0"},
        {-2147483647 - 1, 1, "-214748364.8"},
        {-2147483647 - 1, 6, "-2147.483648"},
        {2147483647, 6, "2147.483647"},
        {1, 6, "0.000001"},
        {-1, 6, "-0.000001"},
        {1000000, 6, "1.000000"},
        {-999999, 6, "-0.999999"},
        {10, 1, "1.0"},
        {42, 0, "42"},
        {-42, 0, "-42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " N=" + std::to_string(c.decimals));
        EXPECT_EQ(printDec(c.value, c.decimals), c.text);
    }
}

TEST(NumberTexts, SignedAndUnsignedPaddingWithTheSignBeforeZerosAfterBlanks)
{
    struct Case {
        int value;
        int width;
        char fill;
        std::string text;
    };
    const Case cases[] = {
        {-5, 3, '0', "-05"},
        {-5, 3, ' ', " -5"},
        {42, 5, ' ', "   42"},
        {42, 5, '0', "00042"},
        {-123, 3, '0', "-123"},
        {-123, 3, ' ', "-123"},
        {-12, 3, '0', "-12"},
        {-2147483647 - 1, 0, '0', "-2147483648"},
        {-2147483647 - 1, 12, '0', "-02147483648"},
        {-2147483647 - 1, 12, '*', "*-2147483648"},
        {2147483647, 0, ' ', "2147483647"},
        {0, 0, '0', "0"},
        {0, 3, '0', "000"},
        {7, -4, '0', "7"},
        {7, 21, '.', std::string(20, '.') + "7"},
        {7, 22, '.', std::string(20, '.') + "7"},
        {-7, 1000, '0', run("-", 19, '0', "7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " width " + std::to_string(c.width) + " fill '" + c.fill + "'");
        EXPECT_EQ(printDec(c.value, c.width, c.fill), c.text);
    }

    struct UCase {
        unsigned value;
        int width;
        char fill;
        std::string text;
    };
    const UCase unsignedCases[] = {
        {4294967295u, 0, ' ', "4294967295"},
        {4294967295u, 12, '0', "004294967295"},
        {0, 0, ' ', "0"},
        {5, 3, ' ', "  5"},
        {5, -1, ' ', "5"},
        {5, 30, '0', std::string(20, '0') + "5"},
    };
    for (const UCase& c : unsignedCases) {
        SCOPED_TRACE(std::to_string(c.value) + " width " + std::to_string(c.width));
        EXPECT_EQ(printDec(c.value, c.width, c.fill), c.text);
    }
}

TEST(NumberTexts, DoubleFixedTextCases)
{
    struct Case {
        double value;
        int decimals;
        std::string text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1.5, IntMin, "1.500000"},
        {-0.0, IntMin, "0.000000"},
        {-0.0, 0, "0"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {3.75, 0, "4"},
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {-2.5, 0, "-2"},
        {0.1, 10, "0.1000000000"},
        {0.1, 20, "0.1000000000"},
        {2.675, 2, "2.67"},  // just below the tie in binary
        {1.0, -3, "1"},
        {1e21, 0, "1000000000000000000000"},
        {std::ldexp(1.0, 100), 1, "1267650600228229401496703205376.0"},  // exact, no exponent
        {nan, 2, "nan"},
        {-nan, 2, "-nan"},
        {inf, 2, "inf"},
        {-inf, IntMin, "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " decimals " + std::to_string(c.decimals));
        EXPECT_EQ(printDec(c.value, c.decimals), c.text);
    }
    EXPECT_EQ(printDec(1.5), "1.500000");
    EXPECT_EQ(printDec(std::copysign(nan, -1.0)), "-nan");
}

std::string reference(double value, int decimals)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// The C library rounds from the exact binary value with ties to even; the
// printer must agree digit for digit at every magnitude and precision.
TEST(NumberTexts, DoubleTextAgreesWithTheCLibraryOverManyValues)
{
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-45, 90);
    std::uniform_int_distribution<int> small(-100000, 100000);
    std::uniform_int_distribution<int> power(0, 12);
    for (int i = 0; i < 20000; ++i) {
        double value = 0;
        switch (i % 4) {
        case 0:  // any magnitude
            value = std::ldexp(mantissa(random), exponent(random));
            break;
        case 1:  // a binary fraction, many of them exact ties at some precision
            value = std::ldexp(small(random), -power(random));
            break;
        case 2:  // a short decimal, the values people type
            value = small(random) / std::pow(10.0, power(random) % 7);
            break;
        default: {  // any finite bit pattern
            std::uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
            if (!std::isfinite(value))
                value = 1.0 / (1 + i);
        }
        }
        if (random() & 1)
            value = -value;
        for (int decimals = 0; decimals <= 10; ++decimals) {
            std::string expected = reference(value, decimals);
            if (value == 0 && expected[0] == '-')
                expected.erase(0, 1);
            ASSERT_EQ(printDec(value, decimals), expected) << "value " << reference(value, 30);
        }
        ASSERT_EQ(printDec(value), reference(value == 0 ? 0.0 : value, 6));
    }
}

}  // namespace
