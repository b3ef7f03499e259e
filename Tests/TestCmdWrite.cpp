// write: the byte layout of values written to the bus, the request line the
// gateway receives for every format family, the 64-byte limit, the text
// rule, and the refusals that must send nothing, the commands run as the
// real program against the simulated gateway.
#include "Formats/ByteCodec.h"
#include "Support/CmdTestBus.h"

#include <limits>

using namespace cmdtest;

// The suites below run on the command tests' fixture: the bus, started with
// ASSERT_TRUE(serve(...)).
using CmdWrite = CmdTest;

namespace {

// A refusal is checked from two sides: disjoin must return false, and it must leave the caller's
// buffer exactly as it was.
TEST(Disjoin, UnsignedValuesFitTheirWidthOrAppendNothing)
{
    // An empty byte list can double as the refusal mark because an accepted value yields at least
    // one byte.
    struct Case {
        unsigned value;
        int width;
        ByteVector bytes;  // empty: refused
    };
    // Each width from 1 to 3 is tried at its largest value and one above it, for example 16777215
    // (FF FF FF) and 16777216 for three bytes. 305419896 is 12345678h, four different bytes, so it
    // pins the order: most significant byte first. The value 1 fits every width, so its three
    // refusals come from the width alone.
    const std::vector<Case> cases = {
        {0u, 1, {0x00}},
        {255u, 1, {0xFF}},
        {256u, 1, {}},
        {65535u, 2, {0xFF, 0xFF}},
        {65536u, 2, {}},
        {16777215u, 3, {0xFF, 0xFF, 0xFF}},
        {16777216u, 3, {}},
        {305419896u, 4, {0x12, 0x34, 0x56, 0x78}},
        {0xFFFFFFFFu, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {1u, 0, {}},
        {1u, 5, {}},
        {1u, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " width " + std::to_string(c.width));
        ByteVector bytes = {0xAA};  // appended to, never replaced
        EXPECT_EQ(disjoin(c.value, c.width, bytes), !c.bytes.empty());
        // For a refused case nothing is added to the marker byte, so 256 at width 1 must leave
        // just AA, with no partial output.
        ByteVector expected = {0xAA};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(bytes, expected);
    }
}

// The int member of Case selects the signed overload of disjoin, whose limits differ from the
// unsigned one: 128 is refused at width 1 here although it would fit an unsigned byte.
TEST(Disjoin, SignedValuesFitTheTwosComplementRangeOfTheirWidth)
{
    struct Case {
        int value;
        int width;
        ByteVector bytes;  // empty: refused
    };
    // Taken from numeric_limits because a written -2147483648 negates 2147483648, which does not
    // itself fit a 32-bit int.
    const int minInt = std::numeric_limits<int>::min();
    // Negative values are stored in two's complement of the given width: -32 at width 2 is 65536 -
    // 32 = 65504, that is FF E0. Zero fits everywhere, so its refusal at width 5 can only come
    // from the width.
    const std::vector<Case> cases = {
        {-128, 1, {0x80}},
        {127, 1, {0x7F}},
        {128, 1, {}},
        {-129, 1, {}},
        {-1, 1, {0xFF}},
        {-32, 2, {0xFF, 0xE0}},
        {32767, 2, {0x7F, 0xFF}},
        {-32769, 2, {}},
        {-8388608, 3, {0x80, 0x00, 0x00}},
        {8388607, 3, {0x7F, 0xFF, 0xFF}},
        {8388608, 3, {}},
        {minInt, 4, {0x80, 0x00, 0x00, 0x00}},
        {-1, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " width " + std::to_string(c.width));
        ByteVector bytes;
        EXPECT_EQ(disjoin(c.value, c.width, bytes), !c.bytes.empty());
        // The buffer starts empty, so for a refused case this also proves that nothing was
        // appended.
        EXPECT_EQ(bytes, c.bytes);
    }
}

// Writes go to 26.7 at 100202h; the request line carries the data bytes.
std::string writeLine(const std::string& count, const std::string& dataHex)
{
    // The address and location are fixed in the prefix: 1A 07 is 26.7 and 10 02 02 is 100202h, so
    // a test that writes elsewhere can't use this helper. The count is in hex and counts data
    // bytes, not values.
    return requestLine("C3 1A 07 10 02 02 " + count + " " + dataHex);
}

// Every case must succeed silently and leave one request line, so a write split over several
// requests fails even if the bytes are right.
TEST_F(CmdWrite, RequestLineForEveryFormatFamily)
{
    ASSERT_TRUE(serve(BaseBus));
    struct Case {
        std::vector<std::string> formatAndData;
        std::string count;
        std::string bytes;
    };
    // A fix format scales by a power of ten and rounds halves away from zero: with fix1_1, 0.25
    // becomes 2.5 and then 3, while -0.25 becomes -3, stored as FD. In fix1_2, -03.2 becomes -32,
    // or FF E0. The hex formats take digits with or without a marker. A text gets a closing 00
    // that counts as data, so "Hi" has count 03 and the empty text still sends one byte.
    const std::vector<Case> cases = {
        {{"255"}, "01", "FF"},  // the default format ui_1
        {{"1", "2", "3"}, "03", "01 02 03"},
        {{"ui_1", "0"}, "01", "00"},
        {{"ui_2", "65535", "1"}, "04", "FF FF 00 01"},
        {{"ui_3", "16777215"}, "03", "FF FF FF"},
        {{"ui_4", "4294967295", "+7"}, "08", "FF FF FF FF 00 00 00 07"},
        {{"si_1", "-128", "127"}, "02", "80 7F"},
        {{"si_2", "-32"}, "02", "FF E0"},
        {{"si_3", "-8388608"}, "03", "80 00 00"},
        {{"si_4", "-2147483648"}, "04", "80 00 00 00"},
        {{"hex_1", "ffH"}, "01", "FF"},
        {{"hex_2", "1234h", "1234", "0xABCD"}, "06", "12 34 12 34 AB CD"},
        {{"hex_4", "DEADBEEF"}, "04", "DE AD BE EF"},
        {{"bin_1", "101b", "11111111"}, "02", "05 FF"},
        {{"bin_2", "1000000000000001"}, "02", "80 01"},
        {{"fix1_2", "-03.2", "1.2", "3.4"}, "06", "FF E0 00 0C 00 22"},
        {{"fix2_2", "1.005"}, "02", "00 64"},  // 100.4999.. in double precision
        {{"fix1_1", "0.25", "-0.25", "0x1p-1"}, "03", "03 FD 05"},
        {{"fix3_4", "-2147483.648"}, "04", "80 00 00 00"},
        {{"fix6_4", "1e-6", "-0.0000005"}, "08", "00 00 00 01 FF FF FF FF"},
        {{"float", "1.5", "-0.1"}, "08", "3F C0 00 00 BD CC CC CD"},
        {{"float", "inf", "-inf", "nan"}, "0C", "7F 80 00 00 FF 80 00 00 7F C0 00 00"},
        // Beyond the single range: the largest single up to the midpoint, then infinity.
        {{"float", "3.40282356e38", "3.40282357e38", "-1e300"}, "0C", "7F 7F FF FF 7F 80 00 00 FF 80 00 00"},
        {{"float", "1e-46", "-1e-46", "1e-45"}, "0C", "00 00 00 00 80 00 00 00 00 00 00 01"},
        {{"char", "A", "'~'", "' '", "'''"}, "04", "41 7E 20 27"},
        {{"text", "Hi"}, "03", "48 69 00"},
        {{"text", "a b"}, "04", "61 20 62 00"},
        {{"text", ""}, "01", "00"},
        {{"text", "\xC3\xBC\xFF"}, "04", "C3 BC FF 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.formatAndData));
        // Without this the log would still hold the lines of earlier cases, and the comparison
        // with a single line would fail from the second case on.
        bus.clearLog();
        std::vector<std::string> words = {"write", bus.tcp(), "26.7", "100202h"};
        words.insert(words.end(), c.formatAndData.begin(), c.formatAndData.end());
        expectRun(words, "", 0);
        EXPECT_EQ(bus.log(), std::vector<std::string>{writeLine(c.count, c.bytes)});
    }
}

// Follows one write through to its effects: the request line, the bytes in the simulated device,
// and what later read and typeplate commands print from them. It also covers the short command
// word w.
TEST_F(CmdWrite, UsageExampleOverThePseudoTerminalReachesTheDeviceMemory)
{
    ASSERT_TRUE(serve(BaseBus));
    expectRun({"w", bus.pty(), "26.7", "100202h", "fix1_2", "-03.2", "1.2", "3.4"}, "", 0);
    EXPECT_EQ(bus.log(), std::vector<std::string>{writeLine("06", "FF E0 00 0C 00 22")});
    // The whole memory map is compared, so a byte stored at any other location fails too. This has
    // to come before the text write below, which stores at FFFF00h in the same device.
    const std::map<int, std::uint8_t> expected = {{0x100202, 0xFF}, {0x100203, 0xE0}, {0x100204, 0x00},
                                                  {0x100205, 0x0C}, {0x100206, 0x00}, {0x100207, 0x22}};
    EXPECT_EQ(bus.simulator().device({26, 7})->memory, expected);
    // Six bytes at two bytes a value give three numbers back. The leading zero of -03.2 is not
    // kept, since only the scaled number was stored.
    expectRun({"read", bus.pty(), "26.7", "100202h", "6", "fix1_2"}, "-3.2 1.2 3.4\n", 0);
    // The text written at FFFF00h is what typeplate then prints in quotes, without the closing
    // zero byte.
    expectRun({"write", bus.pty(), "26.7", "FFFF00h", "text", "Pantry"}, "", 0);
    expectRun({"typeplate", bus.pty(), "26.7"}, "026.007: A90170 V1.0 B90060 \"Pantry\"\n", 0);
}

// The limit counts encoded bytes, whatever the number of values: 16 values of four bytes, 64 of
// one byte and a text of 63 letters plus its closing zero all fill it exactly.
TEST_F(CmdWrite, SixtyFourBytesAreTheLimit)
{
    ASSERT_TRUE(serve(BaseBus));
    const std::string tooMany = "durevu: number of <data> out of range: 1 .. 64.\n";
    // Builds a write command that repeats one value, so each case differs only in format, repeat
    // count and word.
    auto words = [&](const std::string& format, int values, const std::string& value) {
        std::vector<std::string> list = {"write", bus.tcp(), "26.7", "100202h", format};
        for (int i = 0; i < values; ++i)
            list.push_back(value);
        return list;
    };
    std::string data16x4;
    for (int i = 0; i < 16; ++i)
        data16x4 += "00 00 00 2A ";
    std::string data64x1;
    for (int i = 0; i < 64; ++i)
        data64x1 += "2A ";
    std::string text63hex;
    for (int i = 0; i < 63; ++i)
        text63hex += "74 ";

    // The three accepted commands share one log, which is compared as a whole, so their order here
    // must match the expected list.
    bus.clearLog();
    expectRun(words("ui_4", 16, "42"), "", 0);
    expectRun(words("ui_1", 64, "42"), "", 0);
    expectRun(words("text", 1, std::string(63, 't')), "", 0);
    EXPECT_EQ(bus.log(), (std::vector<std::string>{writeLine("40", data16x4), writeLine("40", data64x1),
                                                   writeLine("40", text63hex + "00")}));

    // Drops the three accepted lines, so that the empty log at the end speaks for the refused
    // commands alone.
    bus.clearLog();
    // Seventeen values of four bytes make 68, the first possible step past 64 for this format. The
    // text of 64 letters below fails at 65 because of its closing zero.
    expectRun(words("ui_4", 17, "42"), tooMany, 1);
    expectRun(words("ui_1", 65, "42"), tooMany, 1);
    expectRun(words("ui_1", 5000, "1"), tooMany, 1);
    expectRun(words("text", 1, std::string(64, 't')), tooMany, 1);
    expectRun(words("text", 1, std::string(LongestWord, 't')), tooMany, 1);
    // The limit is checked after each value: a bad word behind it is not reached.
    std::vector<std::string> overThenBad = words("ui_4", 17, "42");
    // If this word were parsed, the output would be the invalid value message for ui_4 instead of
    // the range message.
    overThenBad.push_back("bad");
    expectRun(overThenBad, tooMany, 1);
    EXPECT_TRUE(bus.log().empty());
}

// Which message appears depends on the position of the failing word. The first data word is
// reported behind the echoed command line, a later one with the format in use, and both end with
// status 1.
TEST_F(CmdWrite, RefusedDataSendNothing)
{
    ASSERT_TRUE(serve(BaseBus));
    const std::string tcp = bus.tcp();
    const std::string head = "durevu write " + tcp + " 26.7 100h ";
    // An over-long word must come back in the message in full, both as the first data word and as
    // a later one.
    const std::string big(LongestWord, '9');
    const std::string quotes = "durevu: For <text> use double quotes.\n";
    struct Case {
        std::vector<std::string> formatAndData;
        std::string out;
    };
    // Range refusals apply to the scaled value: 12.8 in fix1_1 becomes 128, one above the signed
    // byte, and 214748364.8 in fix1_4 becomes 2147483648, one above the signed four-byte maximum.
    // 1e999 is beyond even double precision and is refused, whereas the word inf is a valid float.
    // A malformed format word such as ui_7 prints its own line before the general one.
    const std::vector<Case> cases = {
        // The first word that fails is reported as the format it should have been.
        {{"256"}, head + "\"256\" : Invalid value for <format>\n"},
        {{"-1"}, head + "\"-1\" : Invalid value for <format>\n"},
        {{"x"}, head + "\"x\" : Invalid value for <format>\n"},
        {{""}, head + "\"\" : Invalid value for <format>\n"},
        {{big}, head + "\"" + big + "\" : Invalid value for <format>\n"},
        {{"\xFF\x80"}, head + "\"\xFF\x80\" : Invalid value for <format>\n"},
        {{"ui_7"}, "durevu: Invalid byte width: 7.\n" + head + "\"ui_7\" : Invalid value for <format>\n"},
        {{"hex"}, "durevu: Byte width missing: \"hex_?\".\n" + head + "\"hex\" : Invalid value for <format>\n"},
        {{"si_1", "128"}, head + "si_1 \"128\" : Invalid value for <format>\n"},
        {{"fix1_1", "12.8"}, head + "fix1_1 \"12.8\" : Invalid value for <format>\n"},
        {{"fix1_4", "214748364.8"}, head + "fix1_4 \"214748364.8\" : Invalid value for <format>\n"},
        {{"fix2_4", "nan"}, head + "fix2_4 \"nan\" : Invalid value for <format>\n"},
        {{"fix2_4", "inf"}, head + "fix2_4 \"inf\" : Invalid value for <format>\n"},
        {{"float", "1e999"}, head + "float \"1e999\" : Invalid value for <format>\n"},
        {{"float", "1.5x"}, head + "float \"1.5x\" : Invalid value for <format>\n"},
        {{"char", "\xFF"}, head + "char \"\xFF\" : Invalid value for <format>\n"},
        {{"char", "AB"}, head + "char \"AB\" : Invalid value for <format>\n"},
        {{"hex_1", "1FFh"}, head + "hex_1 \"1FFh\" : Invalid value for <format>\n"},
        {{"bin_1", "0b101"}, head + "bin_1 \"0b101\" : Invalid value for <format>\n"},
        // Any later word that fails names the format in use and the word.
        {{"si_1", "5", "200"}, "durevu: Invalid value for format si_1: \"200\".\n"},
        {{"1", "x"}, "durevu: Invalid value for format ui_1: \"x\".\n"},
        {{"char", "A", "\xC3\xBC"}, "durevu: Invalid value for format char: \"\xC3\xBC\".\n"},
        {{"fix1_2", "1.0", big}, "durevu: Invalid value for format fix1_2: \"" + big + "\".\n"},
        {{"ui_2", "1", "65536", "2"}, "durevu: Invalid value for format ui_2: \"65536\".\n"},
        // A text must be exactly one word.
        {{"text"}, quotes},
        {{"text", "a", "b"}, quotes},
    };
    for (const Case& c : cases) {
        // Cut to 200 characters because some cases hold a word of LongestWord characters, which
        // would flood the failure output.
        SCOPED_TRACE(testing::PrintToString(c.formatAndData).substr(0, 200));
        std::vector<std::string> words = {"write", tcp, "26.7", "100h"};
        words.insert(words.end(), c.formatAndData.begin(), c.formatAndData.end());
        expectRun(words, c.out, 1);
    }
    // One check is enough for all cases, as nothing clears the log between them: a line sent by
    // any case would still be there.
    EXPECT_TRUE(bus.log().empty());
}

TEST_F(CmdWrite, ParameterFailuresSendNothing)
{
    ASSERT_TRUE(serve(BaseBus));
    const std::string tcp = bus.tcp();
    // The echo ends with a space and the missing-parameter messages begin with another, so the
    // double space in the expected texts is intended.
    const std::string words = "durevu write " + tcp + " ";
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    // Parameters are taken from left to right and the first failure ends the command. The last
    // case shows that the interface is opened before the later ones are checked: its location is
    // missing too, yet only the failed connection is reported. 1FFFFFFh is refused because it
    // needs more than the three bytes a location has.
    const std::vector<Case> cases = {
        {{"write"}, "durevu write  ...? : <interface> missing.\n"},
        {{"write", tcp}, words + " ...? : <address> missing.\n"},
        {{"write", tcp, "26.7"}, words + "26.7  ...? : <location> missing.\n"},
        {{"write", tcp, "26.7", "100h"}, words + "26.7 100h  ...? : <data> or <format> missing.\n"},
        {{"write", tcp, "26.256", "100h", "1"}, words + "\"26.256\" : Invalid value for <address>\n"},
        {{"write", tcp, "26.0", "100h", "1"},
         "durevu: Broadcast address (0) not allowed here.\n" + words + "\"26.0\" : Invalid value for <address>\n"},
        {{"write", tcp, "26.7", "FFFF00", "1"},
         "durevu: Location: \"FFFF00\", missing hex marker 'h'.\n" + words
             + "26.7 \"FFFF00\" : Invalid value for <location>\n"},
        {{"write", tcp, "26.7", "1FFFFFFh", "1"}, words + "26.7 \"1FFFFFFh\" : Invalid value for <location>\n"},
        {{"write", "127.0.0.1:1", "26.7"}, "durevu: Port: \"127.0.0.1:1\": Unable to connect to server.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        expectRun(c.words, c.out, 1);
    }
    EXPECT_TRUE(bus.log().empty());
}

TEST_F(CmdWrite, DeviceThatDoesNotAcknowledge)
{
    // The rule has no times limit, unlike one that damages a single reply, so asking again can't
    // rescue the write.
    ASSERT_TRUE(serve(BaseBus + "fault badcrc write device 26.7\n"));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        // The fault rule names only 26.7, so this failure has another cause than the next one, yet
        // both give the same message. The device number is printed with three digits: 255.12
        // becomes 255.012.
        expectRun({"write", link, "255.12", "100202h", "fix1_2", "-03.2", "1.2", "3.4"}, "255.012: No response.\n", 1);
        expectRun({"write", link, "26.7", "100h", "1"}, "026.007: No response.\n", 1);
    }
}

// A format word without data leaves nothing to write: the request is
// invalid, only its line end goes out, and no reply can answer it.
TEST_F(CmdWrite, FormatWithoutDataSendsAnEmptyLineAndFails)
{
    ASSERT_TRUE(serve(BaseBus));
    expectRun({"write", bus.pty(), "26.7", "100h", "fix1_2"}, "026.007: No response.\n", 1);
    // A list holding one empty string means that one line without content arrived. An empty list
    // would mean that nothing was sent.
    EXPECT_EQ(bus.log(), std::vector<std::string>{""});
    // Lets the last check count the line of the TCP run alone.
    bus.clearLog();
    // Over TCP the unanswered line costs the receive timeout.
    expectRun({"write", bus.tcp(), "26.7", "100h", "ui_2"},
              "durevu: Socket receive failure.\n026.007: No response.\n", 1);
    EXPECT_EQ(bus.log(), std::vector<std::string>{""});
}

}  // namespace
