// typeplate: one device's line, the label rules, the parameter sequence
// shared by the commands on one device, and the refusal while the gateway
// runs its program loader, run as the real program against the simulated
// gateway.
#include "Support/CmdTestBus.h"

using namespace cmdtest;

// The suites below run on the command tests' fixture: the bus, started with
// ASSERT_TRUE(serve(...)).
using CmdTypePlate = CmdTest;

namespace {

// A device line takes two reads: the 7 plate bytes at FFFFF0h, then the 61 label bytes at FFFF00h.
// The plate comes first because it decides whether a label is asked for at all.
TEST_F(CmdTypePlate, PrintsTheDeviceLineWithItsLabelOverEitherLink)
{
    ASSERT_TRUE(serve(BaseBus));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        bus.clearLog();
        expectRun({"typeplate", link, "26.7"}, KitchenLine, 0);
        // No gateway call when the device answers.
        EXPECT_EQ(bus.log(),
                  (std::vector<std::string>{readLine("1A 07", "FF FF F0", 7), readLine("1A 07", "FF FF 00", 61)}));
        // The short command word, and an address written with leading zeros the way the output
        // prints it, so that an address copied from a listing can be used as it is.
        expectRun({"tp", link, "026.012"}, OfficeLine, 0);
    }
}

// 26.20 waits in its loader, so the plate read is the whole exchange. A label read added here
// would show up as a second log entry.
TEST_F(CmdTypePlate, DeviceInItsLoaderIsShownWithoutAskingItsLabel)
{
    ASSERT_TRUE(serve(BaseBus));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        bus.clearLog();
        expectRun({"typeplate", link, "26.20"}, PumpLoaderLine, 0);
        EXPECT_EQ(bus.log(), std::vector<std::string>{readLine("1A 14", "FF FF F0", 7)});
    }
}

TEST_F(CmdTypePlate, LabelRules)
{
    struct Case {
        std::string labelHex;  // the device's 61 label bytes, as far as given
        std::string shown;     // the label as the device line shows it
    };
    // 60 is the most a label shows, although 61 bytes are read. The hex text repeats 78, the code
    // of x, 60 times; the case below adds 79, a y, which must not appear.
    const std::string letters60 = std::string(60, 'x');
    std::string hex60;
    for (int i = 0; i < 60; ++i)
        hex60 += "78";
    // Each row goes from raw bytes to the text shown. In the first, 48 69 give "Hi", the 00 ends
    // the label and the second 48 69 is dropped. In the last, 0D, 09, 05 and 7F each turn into
    // four visible characters while the letters between them stay.
    const std::vector<Case> cases = {
        {"4869004869", "Hi"},                      // up to the first zero byte
        {hex60 + "79", letters60},                 // 61 bytes without zero: cut to 60
        {"FF80C3", "\xFF\x80\xC3"},                // bytes above 7Fh pass unchanged
        {"42C3BC726F2032204F47", "B\xC3\xBCro 2 OG"},  // and so does UTF-8
        // Control bytes are shown as \xNN: a label can neither steer the
        // terminal nor start a line that reads like another device's.
        {"1B5B33316D41", "\\x1B[31mA"},
        {"4C696E65310A3032362E3039393A20413930313730", "Line1\\x0A026.099: A90170"},
        {"410D42094305447F", "A\\x0DB\\x09C\\x05D\\x7F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.labelHex);
        // The label is part of the bus description, so each case starts a bus of its own. This
        // local one hides the fixture's bus, which is never started in this test.
        Bus bus;
        ASSERT_TRUE(bus.start("absent nonframe\ndevice 26.7\napplication A90170 V1.0 B90060\n"
                              "loader A00005 V0.1 B90060\nlabel-hex "
                              + c.labelHex + "\n"))
            << bus.error();
        expectRun({"typeplate", bus.tcp(), "26.7"}, "026.007: A90170 V1.0 B90060 \"" + c.shown + "\"\n", 0);
    }
}

// Without a label the line ends after the board type: no empty pair of quotes and no trailing
// blank.
TEST_F(CmdTypePlate, DeviceWithoutLabelHasNoSuffix)
{
    ASSERT_TRUE(serve("absent nonframe\ndevice 26.7\napplication A90170 V1.0 B90060\nloader A00005 V0.1 B90060\n"));
    expectRun({"typeplate", bus.tcp(), "26.7"}, "026.007: A90170 V1.0 B90060\n", 0);
}

// The gateway is asked only after the plate read has failed, to find out whether its loader
// explains the silence. Here it is running normally, so the plain "No response." stands, with
// status 1.
TEST_F(CmdTypePlate, DeviceThatDoesNotAnswerIsNoResponseAfterAskingTheGateway)
{
    ASSERT_TRUE(serve(BaseBus));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        bus.clearLog();
        expectRun({"typeplate", link, "26.50"}, "026.050: No response.\n", 1);
        EXPECT_EQ(bus.log(), (std::vector<std::string>{readLine("1A 32", "FF FF F0", 7), "*",
                                                       readLine("1A 01", "FF FF 00", 61)}));
    }
}

TEST_F(CmdTypePlate, SilentDeviceOverTcpCostsTheLinkAndIsNoResponse)
{
    // Unlike a reply that is no frame, a dropped one makes the receive on the socket fail. That
    // line comes first, then the verdict on the device.
    ASSERT_TRUE(serve(BaseBus + "fault drop device 26.7\n"));
    expectRun({"typeplate", bus.tcp(), "26.7"}, "durevu: Socket receive failure.\n026.007: No response.\n", 1);
}

TEST_F(CmdTypePlate, DamagedPlateIsNoResponse)
{
    ASSERT_TRUE(serve(BaseBus));
    // Three ways to spoil the plate reply, with one outcome: a reply that cannot be verified
    // counts as none, and nothing of it is shown.
    for (gwsim::FaultKind kind : {gwsim::FaultKind::BadCrc, gwsim::FaultKind::Garbage, gwsim::FaultKind::NonFrame}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Rules stay in the simulator until they are removed. Clearing them first leaves exactly
        // one fault in force for each run.
        bus.simulator().clearFaults();
        gwsim::FaultRule rule;
        rule.kind = kind;
        rule.access = gwsim::Access::Read;
        // The location of the type plate. The rule names no device; the run below reads 26.7.
        rule.location = 0xFFFFF0;
        bus.simulator().addFault(rule);
        expectRun({"typeplate", bus.tcp(), "26.7"}, "026.007: No response.\n", 1);
    }
}

TEST_F(CmdTypePlate, PlateWithBadDigitsIsNoResponse)
{
    // The plate is given as raw bytes. A90170 V1.0 B90060 would be A9 01 70 10 B9 00 60, one
    // decimal digit for each half byte. The 0A in second place holds a digit above 9, so the frame
    // arrives intact and the plate is still refused.
    ASSERT_TRUE(serve("absent nonframe\ndevice 26.1 gateway\napplication A90100 V2.1 B90010\n"
                          "loader A00001 V1.0 B90010\n"
                          "device 26.7\napplication A9 0A 70 10 B9 00 60\nloader A00005 V0.1 B90060\n"));
    expectRun({"typeplate", bus.tcp(), "26.7"}, "026.007: No response.\n", 1);
}

// The same silent 26.50 as on a running gateway, but now the gateway's state replaces "No
// response." as the answer. The order of the requests explains the second run: a device that
// answers never leads to the gateway query.
TEST_F(CmdTypePlate, GatewayInItsLoaderExplainsASilentDevice)
{
    ASSERT_TRUE(serve(GatewayInLoader));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        expectRun({"typeplate", link, "26.50"}, "durevu: Operation denied, gateway is in program loader mode.\n", 1);
        // A device that answers is shown all the same.
        expectRun({"typeplate", link, "26.7"}, KitchenLine, 0);
    }
}

TEST_F(CmdTypePlate, GatewayInItsLoaderThatIsItselfTheSilentTargetIsNoResponse)
{
    // The fault covers reads of 26.1 and leaves the query alone, so the gateway still reports its
    // loader. As it is the very device asked for, its loader is no explanation, and the ordinary
    // message stands.
    ASSERT_TRUE(serve(GatewayInLoader + "fault nonframe read device 26.1\n"));
    expectRun({"typeplate", bus.tcp(), "26.1"}, "026.001: No response.\n", 1);
}

TEST_F(CmdTypePlate, ParameterFailures)
{
    ASSERT_TRUE(serve(BaseBus));
    const std::string tcp = bus.tcp();
    // Messages repeat the words accepted so far. This prefix ends with a blank and a missing word
    // adds another, hence the two blanks before the dots.
    const std::string words = "durevu typeplate " + tcp + " ";
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    // An address is exactly two numbers, and 0 is refused in either place with a line of its own.
    // Of the last two rows, the first also has the bad address 26.0, yet only the port is
    // reported: the interface is opened before the address is looked at.
    const std::vector<Case> cases = {
        {{"typeplate"}, "durevu typeplate  ...? : <interface> missing.\n"},
        {{"typeplate", tcp}, words + " ...? : <address> missing.\n"},
        {{"typeplate", tcp, "26.256"}, words + "\"26.256\" : Invalid value for <address>\n"},
        {{"typeplate", tcp, "255.255"}, words + "\"255.255\" : Invalid value for <address>\n"},
        {{"typeplate", tcp, "26"}, words + "\"26\" : Invalid value for <address>\n"},
        {{"typeplate", tcp, "1.2.3"}, words + "\"1.2.3\" : Invalid value for <address>\n"},
        {{"typeplate", tcp, ""}, words + "\"\" : Invalid value for <address>\n"},
        {{"typeplate", tcp, "26.0"},
         "durevu: Broadcast address (0) not allowed here.\n" + words + "\"26.0\" : Invalid value for <address>\n"},
        {{"typeplate", tcp, "0.7"},
         "durevu: Broadcast address (0) not allowed here.\n" + words + "\"0.7\" : Invalid value for <address>\n"},
        {{"typeplate", tcp, "26.7", "x"}, "durevu: Unexpected parameter: \"x\".\n"},
        {{"typeplate", "127.0.0.1:1", "26.0"}, "durevu: Port: \"127.0.0.1:1\": Unable to connect to server.\n"},
        {{"typeplate", "/nonexistent/gateway", "26.7"}, "durevu: Port: \"/nonexistent/gateway\": Open failure.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        expectRun(c.words, c.out, 1);
    }
    // The rows with a working interface do reach the simulator, but none of them may send a
    // request.
    EXPECT_TRUE(bus.log().empty());
}

TEST_F(CmdTypePlate, AddressWordsOfAnyLengthOrContentAreRefused)
{
    ASSERT_TRUE(serve(BaseBus));
    // The second word is exactly LongestWord characters long: 3 for "26.", the zeros, and 2 for
    // "7x". Leading zeros are allowed, so only the x at its very end makes it invalid. The third
    // is not valid UTF-8 as a whole and must come back byte for byte.
    for (const std::string& word :
         {std::string(LongestWord, '1'), "26." + std::string(LongestWord - 5, '0') + "7x", std::string("\x80\xFF.\xC3\xBC")}) {
        expectRun({"typeplate", bus.pty(), word},
                  "durevu typeplate " + bus.pty() + " \"" + word + "\" : Invalid value for <address>\n", 1);
    }
    EXPECT_TRUE(bus.log().empty());
}

}  // namespace
