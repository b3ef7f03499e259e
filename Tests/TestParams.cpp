// The parameter parsers, their diagnostics and the device line. Every parser
// is fed the words a technician or a script could pass by mistake: blanks,
// signs, bytes 80h..FFh, overlong words and numbers around each boundary.
#include "Support/Capture.h"
#include "Formats/Formats.h"
#include "Params/Params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// 1,048,576 times the digit 1. Each byte is a legal decimal digit, so parseDec must turn the word
// down because its value leaves the range, not because of a bad character. parseChar turns it down
// because it holds more than one byte.
const std::string Megabyte(1 << 20, '1');

// Builds the text that names the failing case. A word above 40 bytes is cut to its first 40 and
// followed by its size, so a failure with Megabyte reports forty digits and "(1048576 bytes)"
// instead of a million characters. A word of exactly 40 bytes is shown whole.
std::string traceOf(const std::string& word)
{
    // The conditional as a whole stands in parentheses because + binds tighter than ?: and would
    // otherwise pull the leading text into the condition.
    return "word \"" + (word.size() > 40 ? word.substr(0, 40) + "...\" (" + std::to_string(word.size()) + " bytes)"
                                         : word + "\"");
}

TEST(StringHelpers, LowerOfFoldsAsciiLettersOnly)
{
    EXPECT_EQ(lowerOf("GW"), "gw");
    EXPECT_EQ(lowerOf("-VeRsIoN"), "-version");
    EXPECT_EQ(lowerOf(""), "");
    // C3 89 is a capital E with acute accent in UTF-8, and its small form would be C3 A9. The
    // bytes must stay as they are while the Z between them and FF is folded, so bytes from 80h up
    // pass through untouched.
    EXPECT_EQ(lowerOf("\xC3\x89Z\xFF"), "\xC3\x89z\xFF");
    // The explicit length 3 keeps the NUL and the B behind it in the string; built from the bare
    // literal it would end after the A. The fold has to go on past a NUL.
    EXPECT_EQ(lowerOf(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(StringHelpers, TrimRemovesWhiteSpaceAtBothEnds)
{
    struct Case {
        std::string text, trimmed;
    };
    // Blank, tab, newline, vertical tab, form feed and carriage return count as white space, and a
    // word made of nothing else becomes empty. A0, the no-break space of Latin-1, and FF stay, and
    // so does a blank between two characters.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\n\v\f\r", ""},
        {"  a b  ", "a b"},
        {"\tx\r\n", "x"},
        {"x", "x"},
        {"\xA0x\xA0", "\xA0x\xA0"},
        {" \xFF ", "\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(traceOf(c.text));
        EXPECT_EQ(trim(c.text), c.trimmed);
    }
}

TEST(ParseChar, TakesOneBareOrQuotedByte)
{
    struct Case {
        std::string word;
        bool ok;
        UInt08 value;
    };
    // Blanks around the word are dropped first, so a blank can be passed only between quotes: "
    // " fails while "' '" gives the blank. Three quotes give the quote itself, but one or two hold
    // no character. The limit is one byte, not one letter, so C3 A9, a single letter in UTF-8,
    // fails. A NUL byte fails both bare and quoted.
    const Case cases[] = {
        {"A", true, 'A'},
        {"  A \t", true, 'A'},
        {"'A'", true, 'A'},
        {" 'A' ", true, 'A'},
        {"' '", true, ' '},
        {"'''", true, '\''},
        {"\xE9", true, 0xE9},
        {"'\xFF'", true, 0xFF},
        {"-", true, '-'},
        {"", false, 0},
        {"   ", false, 0},
        {"AB", false, 0},
        {"A B", false, 0},
        {"'A", false, 0},
        {"''", false, 0},
        {"'", false, 0},
        {"'AB'", false, 0},
        {"'A'x", false, 0},
        {"\xC3\xA9", false, 0},
        {std::string(1, '\0'), false, 0},
        {std::string("'\0'", 3), false, 0},
        {std::string("A\0", 2), false, 0},
        {Megabyte, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(traceOf(c.word));
        // Starts at a value that no case expects. A rejected word must set the result to 0, and a
        // parser that left it alone would show 55h here.
        UInt08 value = 0x55;
        EXPECT_EQ(parseChar(c.word, value), c.ok);
        EXPECT_EQ(value, c.value);
    }
}

TEST(ParseDec, SignedWordsInThe32BitRange)
{
    struct Case {
        std::string word;
        bool ok;
        int value;
    };
    // Numbers are decimal even with leading zeros, so "010" is 10 and not octal 8. Length alone is
    // no reason to reject: a megabyte of zeros before a 9 still gives 9. The lowest int is written
    // as -2147483647 - 1 because 2147483648 does not fit an int literal. Literals such as "\xA0"
    // "1" are split because a hex escape would swallow the digit behind it.
    const Case cases[] = {
        {"42", true, 42},
        {"  42  ", true, 42},
        {"\t42\n", true, 42},
        {"+7", true, 7},
        {"-7", true, -7},
        {"001", true, 1},
        {"010", true, 10},
        {"-0", true, 0},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {std::string(1 << 20, '0') + "9", true, 9},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"9223372036854775807", false, 0},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"99999999999999999999999", false, 0},
        {Megabyte, false, 0},
        {"12abc", false, 0},
        {"1.5", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"+-1", false, 0},
        {"- 1", false, 0},
        {"1 2", false, 0},
        {"1-", false, 0},
        {"\xEF\xBC\x91", false, 0},
        {"1\xA0", false, 0},
        {"\xA0" "1", false, 0},
        {std::string("1\0" "2", 3), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(traceOf(c.word));
        // A start value that differs from 0 and from the accepted results, so both a rejected word
        // and a value of 0 must really be written.
        int value = 0x5555;
        EXPECT_EQ(parseDec(c.word, value), c.ok);
        EXPECT_EQ(value, c.value);
    }
}

// The three unsigned parsers share one path; one table holds them side by side.
TEST(ParseUnsigned, DecHexAndBinWordsUpTo32Bits)
{
    enum Parser { Dec, Hex, Bin };
    struct Case {
        Parser parser;
        std::string word;
        bool ok;
        unsigned value;
    };
    // "-0" is rejected as a decimal word although its value is 0: the minus sign itself is not
    // allowed, while one plus is. A hex word may carry the prefix 0x, the marker h or both, but
    // needs at least one digit between them. In a binary word the b is a marker at the end, so
    // "0b" is the digit 0 with its marker and "0b101" fails. The ranges end at 2^32 - 1, and the
    // numbers around 2^64 catch a wider accumulator that wraps.
    const Case cases[] = {
        {Dec, "0", true, 0},
        {Dec, "+5", true, 5},
        {Dec, " 17 ", true, 17},
        {Dec, "4294967295", true, 4294967295u},
        {Dec, "00004294967295", true, 4294967295u},
        {Dec, "4294967296", false, 0},
        {Dec, "18446744073709551615", false, 0},
        {Dec, "18446744073709551616", false, 0},
        {Dec, Megabyte, false, 0},
        {Dec, "-0", false, 0},
        {Dec, "-1", false, 0},
        {Dec, "1-", false, 0},
        {Dec, "5 -", false, 0},
        {Dec, "12d", false, 0},
        {Dec, "0x10", false, 0},
        {Dec, "", false, 0},
        {Dec, " \t ", false, 0},
        {Dec, "+", false, 0},
        {Dec, "++5", false, 0},
        {Dec, "1 2", false, 0},
        {Dec, "\xD9\xA1", false, 0},
        {Dec, std::string("7\0" "7", 3), false, 0},

        {Hex, "FFh", true, 255},
        {Hex, "ffH", true, 255},
        {Hex, "0xFF", true, 255},
        {Hex, "0XFFh", true, 255},
        {Hex, "  FF  ", true, 255},
        {Hex, "FFh  ", true, 255},
        {Hex, "+1Ah", true, 26},
        {Hex, "0", true, 0},
        {Hex, "0h", true, 0},
        {Hex, "Bh", true, 11},
        {Hex, "FFFFFFFF", true, 0xFFFFFFFFu},
        {Hex, "0x00000000FFFFFFFFh", true, 0xFFFFFFFFu},
        {Hex, "100000000", false, 0},
        {Hex, "FFFFFFFFFFFFFFFF", false, 0},
        {Hex, "10000000000000000", false, 0},
        {Hex, std::string(1 << 20, 'F'), false, 0},
        {Hex, "h", false, 0},
        {Hex, "0x", false, 0},
        {Hex, "0X", false, 0},
        {Hex, "0xh", false, 0},
        {Hex, "0x ", false, 0},
        {Hex, "0x 5", false, 0},
        {Hex, "FF h", false, 0},
        {Hex, "FFhh", false, 0},
        {Hex, "FFx", false, 0},
        {Hex, "-FF", false, 0},
        {Hex, "0x-1", false, 0},
        {Hex, "G", false, 0},
        {Hex, "", false, 0},
        {Hex, "  ", false, 0},
        {Hex, "F\xC6", false, 0},

        {Bin, "101", true, 5},
        {Bin, "101b", true, 5},
        {Bin, "101B", true, 5},
        {Bin, " 1 ", true, 1},
        {Bin, "0b", true, 0},
        {Bin, std::string(32, '1'), true, 0xFFFFFFFFu},
        {Bin, std::string(100, '0') + "1b", true, 1},
        {Bin, "100000000000000000000000000000000", false, 0},  // 33 bits
        {Bin, std::string(64, '1'), false, 0},
        {Bin, std::string(65, '1'), false, 0},
        {Bin, "0b101", false, 0},
        {Bin, "102", false, 0},
        {Bin, "2", false, 0},
        {Bin, "b", false, 0},
        {Bin, "101 b", false, 0},
        {Bin, "101bb", false, 0},
        {Bin, "-1", false, 0},
        {Bin, "", false, 0},
    };
    for (const Case& c : cases) {
        // The same word appears for several parsers, for example "-1" and the empty word, so the
        // trace has to name the parser too.
        SCOPED_TRACE(std::string(c.parser == Dec ? "parseDec " : c.parser == Hex ? "parseHex " : "parseBin ") +
                     traceOf(c.word));
        unsigned value = 0x5555;
        // The type of the second argument picks the parseDec overload: unsigned here, int and
        // double in the tests around this one.
        const bool ok = c.parser == Dec   ? parseDec(c.word, value)
                        : c.parser == Hex ? parseHex(c.word, value)
                                          : parseBin(c.word, value);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(value, c.value);
    }
}

TEST(ParseDecDouble, AcceptsDecimalHexInfAndNanAndRejectsTheRest)
{
    struct Case {
        std::string word;
        bool ok;
        double value;  // compared only on success
    };
    // With IEEE numbers HUGE_VAL is positive infinity, the value expected for the word "inf".
    const double inf = HUGE_VAL;
    // Infinity is accepted when spelled out, but a number too large to hold, such as 1e999, is
    // rejected instead of turning into infinity, and 1e-999 is rejected instead of becoming 0. The
    // two long numbers are the largest finite and the smallest normal double and must still pass.
    // Hex floats are read as well: 0x1.8p1 is 1.5 times 2, so 3. The decimal sign is the dot, and
    // a comma fails.
    const Case cases[] = {
        {"1.5", true, 1.5},
        {"  -2.25\t", true, -2.25},
        {"+3", true, 3.0},
        {"1e3", true, 1000.0},
        {"1E-3", true, 0.001},
        {".5", true, 0.5},
        {"5.", true, 5.0},
        {"0x10", true, 16.0},
        {"0x1.8p1", true, 3.0},
        {"inf", true, inf},
        {"-Infinity", true, -inf},
        {"1.7976931348623157e308", true, 1.7976931348623157e308},
        {"2.2250738585072014e-308", true, 2.2250738585072014e-308},
        {"0", true, 0.0},
        {"3.5x", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"abc", false, 0},
        {"1e999", false, 0},
        {"-1e999", false, 0},
        {"1e-999", false, 0},
        {"1,5", false, 0},
        {"1.5.", false, 0},
        {"1 5", false, 0},
        {"- 1", false, 0},
        {"e5", false, 0},
        {"0x", false, 0},
        {"0xp3", false, 0},
        {"nan(1)", false, 0},
        {"1.5\xC2\xB0", false, 0},
        {std::string("1\0" "5", 3), false, 0},
        {std::string(1 << 20, '9'), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(traceOf(c.word));
        // A rejected word must replace this value by NaN, unlike the integer parsers, which set 0.
        double value = 42.0;
        EXPECT_EQ(parseDec(c.word, value), c.ok);
        // NaN compares unequal even to itself, so EXPECT_EQ could not confirm it; isnan is needed
        // for the rejected words.
        if (c.ok)
            EXPECT_EQ(value, c.value);
        else
            EXPECT_TRUE(std::isnan(value));
    }
}

// Here NaN is the correct result of an accepted word. Since a rejected word also leaves NaN, only
// the returned verdict tells the two apart, and a caller has to look at it.
TEST(ParseDecDouble, NanWordsGiveNan)
{
    for (const std::string word : {"nan", "NaN", " -nan "}) {
        SCOPED_TRACE(word);
        double value = 1.0;
        EXPECT_TRUE(parseDec(word, value));
        EXPECT_TRUE(std::isnan(value));
    }
}

TEST(ParseAddress, AcceptsValidNonBroadcastAddresses)
{
    struct Case {
        std::string word;
        bool ok;
        std::string address;
        std::string printed;
    };
    // A broadcast address has 0 in one half or in both. This is the one reason for rejection that
    // parseAddress prints; malformed words are rejected in silence.
    const std::string broadcast = "durevu: Broadcast address (0) not allowed here.\n";
    // There are three outcomes. A good word is accepted. A broadcast word is rejected with the
    // message, yet the address still receives the parsed value, as 12.0 shows with 012.000. A
    // malformed or out-of-range word is rejected without output and leaves an invalid address,
    // shown as dashes. 255.255 belongs to the last group although both halves fit a byte.
    const Case cases[] = {
        {"214.23", true, "214.023", ""},
        {"001.244", true, "001.244", ""},
        {" 5 . 7 ", true, "005.007", ""},
        {"255.254", true, "255.254", ""},
        {"12.0", false, "012.000", broadcast},
        {"0.5", false, "000.005", broadcast},
        {"0.0", false, "000.000", broadcast},
        {"255.255", false, "---.---", ""},
        {"256.1", false, "---.---", ""},
        {"1.2.3", false, "---.---", ""},
        {"12", false, "---.---", ""},
        {"-1.5", false, "---.---", ""},
        {"", false, "---.---", ""},
        {"1." + Megabyte, false, "---.---", ""},
        {"\xC3\xA9.1", false, "---.---", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(traceOf(c.word));
        // Starts as the valid address 009.009, so the dashes expected after a bad word prove that
        // the parser overwrote it.
        PexAddress address(9, 9);
        CoutCapture out;
        // The verdict is compared as a plain yes or no here; the outcome it may carry besides is
        // tested under ParseVerdict below.
        EXPECT_EQ(parseAddress(c.word, address), c.ok);
        EXPECT_EQ(address.toString(), c.address);
        EXPECT_EQ(out.text(), c.printed);
    }
}

// A parser that prints why it rejects a word names the outcome with that
// message, for its caller to keep; one that rejects or accepts in silence
// names none.
TEST(ParseVerdict, NamesTheOutcomeExactlyWhenItPrinted)
{
    struct Case {
        const char* parser;
        std::string word;
        bool accepted;
        bool printed;
        ParseVerdict (*parse)(const std::string& word);
    };
    // These three lambdas bring the parsers to one signature and drop the parsed value, since just
    // the verdict and the output matter here. They capture nothing, which is what lets them
    // convert to the plain function pointer in Case.
    auto address = [](const std::string& word) {
        PexAddress result;
        return parseAddress(word, result);
    };
    auto location = [](const std::string& word) {
        PexLocation result;
        return parseLocation(word, result);
    };
    auto format = [](const std::string& word) {
        Format result = formatTable[0];
        return parseFormat(word, result);
    };
    const Case cases[] = {
        {"address", "0.0", false, true, address},      {"address", "3.0", false, true, address},
        {"address", "1.2", true, false, address},      {"address", "x", false, false, address},
        {"location", "FFFFF0", false, true, location}, {"location", "XYZh", false, false, location},
        {"location", "12h", true, false, location},    {"format", "ui", false, true, format},
        {"format", "ui_7", false, true, format},       {"format", "x", false, false, format},
        {"format", "ui_1", true, false, format},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parser) + " " + c.word);
        CoutCapture out;
        const ParseVerdict verdict = c.parse(c.word);
        EXPECT_EQ(verdict.accepted, c.accepted);
        EXPECT_EQ(!out.text().empty(), c.printed);
        // The expected value follows from the printed column: BadParameter if a message came out,
        // otherwise empty. An accepted word and a silently rejected one therefore differ in
        // accepted alone, and in the silent case explaining the rejection is left to the caller.
        EXPECT_EQ(verdict.explained, c.printed ? std::optional(RunOutcome::BadParameter) : std::nullopt);
    }
}

TEST(ParseLocation, NeedsTheHexMarkerAndA24BitValue)
{
    struct Case {
        std::string word;
        bool ok;
        std::string location;
        std::string printed;
    };
    auto missing = [](const std::string& word) {
        return "durevu: Location: \"" + word + "\", missing hex marker 'h'.\n";
    };
    // The closing h is required even behind a 0x prefix, and its absence is what gets printed,
    // with the word echoed untrimmed. Once the marker is there, a bad number fails in silence. The
    // highest location is FFFFFF, so 1000000h, which needs 25 bits, fails. A lone "h" gives
    // location 0 here, whereas parseHex rejects it.
    const Case cases[] = {
        {"FFFFF0h", true, "FFFFF0", ""},
        {"10065Ah", true, "10065A", ""},
        {"0x10h", true, "000010", ""},
        {"ffff00H", true, "FFFF00", ""},
        {" 12h ", true, "000012", ""},
        {"h", true, "000000", ""},
        {"FFFFF0", false, "------", missing("FFFFF0")},
        {"", false, "------", missing("")},
        {"   ", false, "------", missing("   ")},
        {" 0x10 ", false, "------", missing(" 0x10 ")},
        {"12h\xC3\xA9", false, "------", missing("12h\xC3\xA9")},
        {"1000000h", false, "------", ""},
        {"XYZh", false, "------", ""},
        {"FFFFF0 h", false, "------", ""},
        {"-1h", false, "------", ""},
        {std::string(1 << 20, 'F') + "h", false, "------", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(traceOf(c.word));
        // A valid start value, so that the dashes after a rejection prove it was replaced.
        PexLocation location(0x123);
        CoutCapture out;
        EXPECT_EQ(parseLocation(c.word, location), c.ok);
        EXPECT_EQ(location.toString(), c.location);
        EXPECT_EQ(out.text(), c.printed);
    }
}

TEST(Diagnostics, InvalidParameterEchoesTheWordsUpToTheRejectedOne)
{
    const ArgList args{"R", "/dev/ttyS0", "12.0", "FFh"};
    struct Case {
        int index;
        std::string name;
        std::string line;
    };
    // The words up to the rejected one are echoed and the rejected one is put in quotes; what
    // follows is left out. With index 1 neither 12.0 nor FFh appears.
    const Case cases[] = {
        {1, "<interface>", "durevu R \"/dev/ttyS0\" : Invalid value for <interface>\n"},
        {2, "<address>", "durevu R /dev/ttyS0 \"12.0\" : Invalid value for <address>\n"},
        {3, "<location>", "durevu R /dev/ttyS0 12.0 \"FFh\" : Invalid value for <location>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto at = args.begin();
        std::advance(at, c.index);
        CoutCapture out;
        coutInvalidParameter(args, at, c.name);
        EXPECT_EQ(out.text(), c.line);
    }
    // An empty word in front of the rejected one prints nothing but keeps its separator, which
    // gives the two blanks after w.
    const ArgList odd{"w", "", "a b"};
    CoutCapture out;
    coutInvalidParameter(odd, std::prev(odd.end()), "<data> or <format>");
    EXPECT_EQ(out.text(), "durevu w  \"a b\" : Invalid value for <data> or <format>\n");
}

TEST(Diagnostics, MissingParameterEchoesAllWordsAndTwoBlanksBeforeTheDots)
{
    struct Case {
        ArgList args;
        std::string name;
        std::string line;
    };
    // One blank goes before each word and two before the dots. The empty last word of the third
    // case therefore adds one more, and three blanks stand after x.
    const Case cases[] = {
        {{"read"}, "<interface>", "durevu read  ...? : <interface> missing.\n"},
        {{"Gw", "COM4"}, "<address>", "durevu Gw COM4  ...? : <address> missing.\n"},
        {{"upl", "x", ""}, "force", "durevu upl x   ...? : force missing.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoutCapture out;
        coutMissingParameter(c.args, c.name);
        EXPECT_EQ(out.text(), c.line);
    }
}

TEST(Diagnostics, UnexpectedParameterNamesTheLastWord)
{
    struct Case {
        ArgList args;
        std::string line;
    };
    // The last word is the one named, even if several are too many. An empty last word shows as an
    // empty pair of quotes, and an empty list prints nothing.
    const Case cases[] = {
        {{"help", "extra"}, "durevu: Unexpected parameter: \"extra\".\n"},
        {{"help", "first", "Second"}, "durevu: Unexpected parameter: \"Second\".\n"},
        {{"ver", ""}, "durevu: Unexpected parameter: \"\".\n"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CoutCapture out;
        coutUnexpectedParameter(c.args);
        EXPECT_EQ(out.text(), c.line);
    }
}

TEST(DeviceLine, ShowsAddressPlateAndLabelOrProgramLoader)
{
    // Decodes digit by digit: A9 01 70 is A90170, 10 is V1.0 and B9 00 60 is B90060. The loader
    // plate below carries application number 5, which lies in the program loader range 1 to 99.
    const PexTypePlate application(ByteVector{0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00, 0x60});
    const PexTypePlate loader(ByteVector{0xA0, 0x00, 0x05, 0x01, 0xB9, 0x00, 0x60});
    struct Case {
        PexDevice device;
        std::string line;
    };
    // The words "(Program loader)" appear only where the label is empty; the label "Boot" takes
    // their place. An invalid address or plate prints as dashes, so the line keeps its layout.
    // Control characters and 7F come out as \x and two hex digits, which keeps a label with a
    // newline on one line.
    const Case cases[] = {
        {PexDevice(PexAddress(214, 23), application, "Kitchen"), "214.023: A90170 V1.0 B90060 \"Kitchen\"\n"},
        {PexDevice(PexAddress(214, 23), application), "214.023: A90170 V1.0 B90060\n"},
        {PexDevice(PexAddress(1, 2), loader), "001.002: A00005 V0.1 B90060 (Program loader)\n"},
        {PexDevice(PexAddress(1, 2), loader, "Boot"), "001.002: A00005 V0.1 B90060 \"Boot\"\n"},
        {PexDevice(PexAddress(7, 8)), "007.008: A----- V-.- B-----\n"},
        {PexDevice(), "---.---: A----- V-.- B-----\n"},
        // Quotes and UTF-8 as stored; control characters visible, never raw.
        {PexDevice(PexAddress(3, 4), application, "say \"hi\"\t\xC3\xA9"),
         "003.004: A90170 V1.0 B90060 \"say \"hi\"\\x09\xC3\xA9\"\n"},
        {PexDevice(PexAddress(3, 4), application, "A\nB\r\x1B\x7F"),
         "003.004: A90170 V1.0 B90060 \"A\\x0AB\\x0D\\x1B\\x7F\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CoutCapture out;
        coutPexDevice(c.device);
        EXPECT_EQ(out.text(), c.line);
    }
}

TEST(CoutLine, PrintsOneLineAndFlushes)
{
    CoutCapture out;
    coutLine("durevu: x");
    // An empty text still gets its newline, hence the two newlines in a row below.
    coutLine("");
    EXPECT_EQ(out.text(), "durevu: x\n\n");
}

}  // namespace
