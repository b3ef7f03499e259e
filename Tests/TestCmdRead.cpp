// read: the byte layout of values read from the bus, every format family
// printed from known bytes, the rest of an incomplete value, texts, and the
// parameter failures that must send nothing, the commands run as the real
// program against the simulated gateway.
#include "Formats/ByteCodec.h"
#include "Support/CmdTestBus.h"

using namespace cmdtest;

// The suites below run on the command tests' fixture: the bus, started with
// ASSERT_TRUE(serve(...)).
using CmdRead = CmdTest;

namespace {

// The first byte is the highest, and for signed values its top bit is the sign at every width from
// one to four bytes: FF E0 is 65504 unsigned and 65504 - 65536 = -32 signed, while 12 34 56 has
// that bit clear and is the same number either way.
TEST(JoinBytes, BigEndianUnsignedAndSignExtendedSigned)
{
    struct Case {
        std::vector<UInt08> bytes;
        unsigned asUnsigned;
        int asSigned;
    };
    // The smallest int is written as -2147483647 - 1 because 2147483648 does not fit an int, and
    // the minus sign would be applied to a wider type, which the braces then have to narrow.
    const std::vector<Case> cases = {
        {{0x80}, 0x80u, -128},
        {{0x7F}, 0x7Fu, 127},
        {{0xFF, 0xE0}, 0xFFE0u, -32},
        {{0x7F, 0xFF}, 0x7FFFu, 32767},
        {{0x80, 0x00, 0x00}, 0x800000u, -8388608},
        {{0xFF, 0xFF, 0xFF}, 0xFFFFFFu, -1},
        {{0x12, 0x34, 0x56}, 0x123456u, 0x123456},
        {{0x12, 0x34, 0x56, 0x78}, 0x12345678u, 305419896},
        {{0x80, 0x00, 0x00, 0x00}, 0x80000000u, -2147483647 - 1},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asUnsigned);
        const int width = static_cast<int>(c.bytes.size());
        EXPECT_EQ(joinUInt(c.bytes.data(), width), c.asUnsigned);
        EXPECT_EQ(joinSInt(c.bytes.data(), width), c.asSigned);
    }
    // With width zero there is nothing to join: the result is 0 and the null pointer must not be
    // read.
    EXPECT_EQ(joinUInt(nullptr, 0), 0u);
}

// A 61-byte label without any zero byte.
const std::string Label61 = [] {
    // The letters A to J in turn, so a shifted or shortened label shows at once; the last byte, at
    // index 60, is an A again. ReadBus below is built from this string, so the label has to stay
    // defined before it: constants of one source file are set up in the order they stand in.
    std::string label;
    for (int i = 0; i < 61; ++i)
        label += static_cast<char>('A' + (i % 10));
    return label;
}();

// Device 26.40 with known bytes at known locations.
const std::string ReadBus = BaseBus + "device 26.40\n"
                                      "application A90170 V1.0 B90060\n"
                                      "loader A00005 V0.1 B90060\n"
                                      "label-hex " + hexOf(Label61) + "\n" + R"(memory 000100 00 01 FF FE
memory 000110 12 34 56
memory 000120 00 2A
memory 000130 FF E0
memory 000140 05
memory 000150 3F C0 00 00 80 00 00 00 40 49 0F DB
memory 000160 0F 0A
memory 000170 7F
memory 000180 41 42 43
memory 000190 48 69 00 58
memory 0001A0 12 34 56 78
memory 0001B0 80 00 00 00 FF FF FF FF
memory 0001C0 01 E2 40
memory 0001D0 7F 80 00 00 FF 80 00 00 7F C0 00 00
memory 0001E0 00 FF C3 BC 80 1B
memory 0001F0 4C 31 0A 0D 09 7F 41 00
)";

// Each case can be worked out from the memory lines of ReadBus. The digit behind the underscore is
// the width in bytes, and the one behind "fix" the number of decimals: FF E0 as fix1_2 is -32 with
// one decimal, -3.2, and 01 E2 40 as fix3_3 is 123456 with three, 123.456.
TEST_F(CmdRead, EveryFormatFamilyOnKnownBytes)
{
    ASSERT_TRUE(serve(ReadBus));
    struct Case {
        std::string location;
        std::string count;
        std::string format;  // empty: the default
        std::string line;
    };
    // Some cases sit on an edge. Without a format the bytes print as with ui_1. Four bytes as
    // hex_3 make one value and a rest of one byte. The float 80 00 00 00 is minus zero and must
    // print without its sign. The text at 190h ends at its zero byte, so the 58h behind it is not
    // shown.
    const std::vector<Case> cases = {
        {"100h", "4", "", "0 1 255 254"},
        {"100h", "4", "ui_1", "0 1 255 254"},
        {"100h", "4", "ui_2", "1 65534"},
        {"100h", "4", "si_2", "1 -2"},
        {"1B0h", "8", "si_4", "-2147483648 -1"},
        {"1B0h", "8", "ui_4", "2147483648 4294967295"},
        {"1B0h", "3", "si_3", "-8388608"},
        {"1B4h", "3", "si_3", "-1"},
        {"1B0h", "1", "si_1", "-128"},
        {"1A0h", "3", "ui_3", "1193046"},
        {"170h", "1", "hex_1", "7Fh"},
        {"1A0h", "4", "hex_4", "12345678h"},
        {"100h", "4", "hex_3", "0001FFh  Rest: [FEh, ?, ?]"},
        {"160h", "2", "bin_1", "00001111b 00001010b"},
        {"160h", "2", "bin_2", "0000111100001010b"},
        {"130h", "2", "fix1_2", "-3.2"},
        {"140h", "1", "fix2_1", "0.05"},
        {"1C0h", "3", "fix3_3", "123.456"},
        {"1B0h", "4", "fix1_4", "-214748364.8"},
        {"1A0h", "4", "fix6_4", "305.419896"},
        {"150h", "12", "float", "1.500000 0.000000 3.141593"},
        {"1D0h", "12", "float", "inf -inf nan"},
        {"180h", "3", "char", "A B C"},
        {"190h", "4", "text", "\"Hi\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location + " " + c.count + " " + c.format);
        std::vector<std::string> words = {"read", bus.tcp(), "26.40", c.location, c.count};
        // The default can be had only by leaving the word out; an empty word would be a parameter
        // of its own.
        if (!c.format.empty())
            words.push_back(c.format);
        expectRun(words, c.line + "\n", 0);
    }
}

// A count that is no multiple of the width leaves bytes over. They are shown one by one in hex,
// without leading zeros, and a question mark stands for each byte missing to the full width: five
// bytes as float give one value and then 80h with three question marks.
TEST_F(CmdRead, IncompleteLastValueIsShownAsRestBytes)
{
    ASSERT_TRUE(serve(ReadBus));
    struct Case {
        std::string location;
        std::string count;
        std::string format;
        std::string line;
    };
    // Two bytes as ui_4 make no complete value at all, so the line starts with the space in front
    // of "Rest". The seven bytes from 1A0h run past the four that ReadBus sets there; the
    // simulated device returns 0 for the others.
    const std::vector<Case> cases = {
        {"110h", "3", "hex_2", "1234h  Rest: [56h, ?]"},
        {"120h", "2", "ui_4", " Rest: [0h, 2Ah, ?, ?]"},
        {"150h", "5", "float", "1.500000  Rest: [80h, ?, ?, ?]"},
        {"100h", "3", "si_2", "1  Rest: [FFh, ?]"},
        {"1A0h", "7", "ui_4", "305419896  Rest: [0h, 0h, 0h, ?]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        expectRun({"read", bus.tcp(), "26.40", c.location, c.count, c.format}, c.line + "\n", 0);
    }
}

TEST_F(CmdRead, TextsAndCharactersPassUnchangedExceptControlBytes)
{
    // 128 hex digits 5 are 64 bytes of 55h, the letter U: the largest count allowed, filled to the
    // last byte, with no zero to end the text.
    ASSERT_TRUE(serve(ReadBus + "memory 000200 " + std::string(128, '5') + "\n"));
    struct Case {
        std::string location;
        std::string count;
        std::string format;
        std::string line;
    };
    // The two formats differ at a zero byte: text stops there, so 1E0h gives an empty string,
    // while char goes on and shows it as \x00. Both escape the control bytes and DEL and leave the
    // bytes from 80h up alone, even where they form no valid UTF-8.
    const std::vector<Case> cases = {
        {"190h", "4", "text", "\"Hi\""},                               // ends at the zero byte
        {"200h", "64", "text", "\"" + std::string(64, 'U') + "\""},    // 64 bytes without zero
        {"FFFF00h", "61", "text", "\"" + Label61 + "\""},              // the whole label
        {"1E2h", "3", "text", "\"\xC3\xBC\x80\""},                      // bytes above 7Fh as they are
        {"1E0h", "6", "text", "\"\""},                                  // zero first: empty
        {"1E2h", "4", "text", "\"\xC3\xBC\x80\\x1B\""},                // ESC cannot reach the terminal
        {"1F0h", "8", "text", "\"L1\\x0A\\x0D\\x09\\x7FA\""},          // LF, CR, TAB, DEL
        {"1E0h", "2", "char", "\\x00 \xFF"},                            // NUL escaped, FFh as it is
        {"1F0h", "7", "char", "L 1 \\x0A \\x0D \\x09 \\x7F A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location + " " + c.format);
        expectRun({"read", bus.tcp(), "26.40", c.location, c.count, c.format}, c.line + "\n", 0);
    }
}

// A few reads through the serial side of the simulated gateway, as most other tests here use TCP.
// They cover the short command word, a negative value, a rest, and a device that is not on the
// bus, whose address is printed with three digits a part and whose failure gives status 1.
TEST_F(CmdRead, MainPathsOverThePseudoTerminal)
{
    ASSERT_TRUE(serve(ReadBus));
    expectRun({"r", bus.pty(), "26.7", "FFFF00h", "61", "text"}, "\"Kitchen\"\n", 0);
    expectRun({"read", bus.pty(), "26.40", "130h", "2", "fix1_2"}, "-3.2\n", 0);
    expectRun({"read", bus.pty(), "26.40", "110h", "3", "hex_2"}, "1234h  Rest: [56h, ?]\n", 0);
    expectRun({"read", bus.pty(), "26.50", "100h", "4"}, "026.050: No response.\n", 1);
}

// The log is compared as a whole, so one extra request, before or after the read, would fail the
// test. Address 26.7 goes out as 1A 07 and the location as 10 06 5A. The 0x in front and the h
// behind are accepted together.
TEST_F(CmdRead, SendsOneReadOfTheCountAndNothingElse)
{
    ASSERT_TRUE(serve(GatewayInLoader));
    // No gateway call either: read works also while the gateway is in its loader.
    expectRun({"read", bus.tcp(), "26.7", "0x10065Ah", "64", "hex_4"}, [] {
        // 64 bytes at four bytes a value make 16 values, with a space between them but none at the
        // end.
        std::string line;
        for (int i = 0; i < 16; ++i)
            line += i ? " 00000000h" : "00000000h";
        return line + "\n";
    }(), 0);
    EXPECT_EQ(bus.log(), std::vector<std::string>{readLine("1A 07", "10 06 5A", 64)});
}

// A device that is absent, one whose answer has a bad checksum and one whose answer is lost all
// end in "No response." and status 1. The lost answer adds a line about the socket over TCP, but
// none over the pseudo-terminal.
TEST_F(CmdRead, DeviceThatDoesNotAnswerProperly)
{
    ASSERT_TRUE(serve(ReadBus + "fault badcrc device 26.12\nfault drop device 26.20\n"));
    expectRun({"read", bus.tcp(), "123.21", "FFFF00h", "61", "text"}, "123.021: No response.\n", 1);
    expectRun({"read", bus.tcp(), "26.12", "100h", "1"}, "026.012: No response.\n", 1);
    expectRun({"read", bus.tcp(), "26.20", "100h", "1"}, "durevu: Socket receive failure.\n026.020: No response.\n", 1);
    expectRun({"read", bus.pty(), "26.20", "100h", "1"}, "026.020: No response.\n", 1);
}

TEST_F(CmdRead, ParameterFailuresSendNothing)
{
    ASSERT_TRUE(serve(ReadBus));
    const std::string tcp = bus.tcp();
    // What the message repeats: the words accepted so far as they were typed, then the refused one
    // in quotes.
    const std::string words = "durevu read " + tcp + " ";
    const std::string big(LongestWord, '4');
    const std::string OutOfRange = "durevu: <count> out of range exceeded: 1 .. 64.\n";
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    // For the count, the number has to fit an int before its range is looked at: 2147483648 is an
    // invalid value, while -2147483648 still fits and is out of range. A location has at most
    // three bytes, so 1000000h is one too many. The last case has a count of 0 as well, yet
    // reports the port: the connection is made before the range is checked.
    const std::vector<Case> cases = {
        {{"read"}, "durevu read  ...? : <interface> missing.\n"},
        {{"read", tcp}, words + " ...? : <address> missing.\n"},
        {{"read", tcp, "26.7"}, words + "26.7  ...? : <location> missing.\n"},
        {{"read", tcp, "26.7", "100h"}, words + "26.7 100h  ...? : <count> missing.\n"},
        {{"read", tcp, "26.x", "100h", "4"}, words + "\"26.x\" : Invalid value for <address>\n"},
        {{"read", tcp, "26.0", "100h", "4"},
         "durevu: Broadcast address (0) not allowed here.\n" + words + "\"26.0\" : Invalid value for <address>\n"},
        {{"read", tcp, "26.7", "100", "4"},
         "durevu: Location: \"100\", missing hex marker 'h'.\n" + words + "26.7 \"100\" : Invalid value for <location>\n"},
        {{"read", tcp, "26.7", "1000000h", "4"}, words + "26.7 \"1000000h\" : Invalid value for <location>\n"},
        {{"read", tcp, "26.7", "XYZh", "4"}, words + "26.7 \"XYZh\" : Invalid value for <location>\n"},
        {{"read", tcp, "26.7", "100h", "1e2"}, words + "26.7 100h \"1e2\" : Invalid value for <count>\n"},
        {{"read", tcp, "26.7", "100h", "12x"}, words + "26.7 100h \"12x\" : Invalid value for <count>\n"},
        {{"read", tcp, "26.7", "100h", ""}, words + "26.7 100h \"\" : Invalid value for <count>\n"},
        {{"read", tcp, "26.7", "100h", "2147483648"}, words + "26.7 100h \"2147483648\" : Invalid value for <count>\n"},
        {{"read", tcp, "26.7", "100h", big}, words + "26.7 100h \"" + big + "\" : Invalid value for <count>\n"},
        {{"read", tcp, "26.7", "100h", "\xFF\x80"}, words + "26.7 100h \"\xFF\x80\" : Invalid value for <count>\n"},
        {{"read", tcp, "26.7", "100h", "0"}, OutOfRange},
        {{"read", tcp, "26.7", "100h", "65"}, OutOfRange},
        {{"read", tcp, "26.7", "100h", "-1"}, OutOfRange},
        {{"read", tcp, "26.7", "100h", "-2147483648"}, OutOfRange},
        // The count is checked before the format is looked at.
        {{"read", tcp, "26.7", "100h", "65", "nonsense"}, OutOfRange},
        {{"read", tcp, "26.7", "100h", "4", "ui_9"},
         "durevu: Invalid byte width: 9.\n" + words + "26.7 100h 4 \"ui_9\" : Invalid value for <format>\n"},
        {{"read", tcp, "26.7", "100h", "4", "fix3"},
         "durevu: Byte width missing: \"fix3_?\".\n" + words + "26.7 100h 4 \"fix3\" : Invalid value for <format>\n"},
        {{"read", tcp, "26.7", "100h", "4", "UI_1"}, words + "26.7 100h 4 \"UI_1\" : Invalid value for <format>\n"},
        {{"read", tcp, "26.7", "100h", "4", big}, words + "26.7 100h 4 \"" + big + "\" : Invalid value for <format>\n"},
        {{"read", tcp, "26.7", "100h", "4", "\xC3\xBC_1"},
         words + "26.7 100h 4 \"\xC3\xBC_1\" : Invalid value for <format>\n"},
        {{"read", tcp, "26.7", "100h", "4", "ui_1", "x"}, "durevu: Unexpected parameter: \"x\".\n"},
        {{"read", "127.0.0.1:1", "26.7", "100h", "0"}, "durevu: Port: \"127.0.0.1:1\": Unable to connect to server.\n"},
    };
    for (const Case& c : cases) {
        // Cut to 200 characters, because the words built from LongestWord would flood the output
        // of a failed case.
        SCOPED_TRACE(testing::PrintToString(c.words).substr(0, 200));
        expectRun(c.words, c.out, 1);
    }
    // Checked once after all cases, since the log is not cleared between them: a single request
    // from any of them would show here.
    EXPECT_TRUE(bus.log().empty());
}

}  // namespace
