// address: giving a device a new address, the checks before the change and
// the refusal while the gateway runs its program loader, run as the real
// program against the simulated gateway.
#include "Support/CmdTestBus.h"

#include <algorithm>

using namespace cmdtest;

// The suites below run on the command tests' fixture: the bus, started with
// ASSERT_TRUE(serve(...)).
using CmdAddress = CmdTest;

namespace {

bool sentAddressWrite(const std::vector<std::string>& log)
{
    // C3, any net and device, location FFFFFCh, two bytes.
    return std::any_of(log.begin(), log.end(),
                       [](const std::string& line) { return line.size() > 14 && line.substr(0, 2) == "C3"
                                                            && line.substr(6, 8) == "FFFFFC02"; });
}

TEST_F(CmdAddress, MovesTheDeviceWhichThenAnswersAtItsNewAddressOverEitherLink)
{
    ASSERT_TRUE(serve(BaseBus));
    const std::vector<std::string> links = bus.interfaces();
    bus.clearLog();
    expectRun({"address", links[0], "26.7", "26.8"}, "", 0);
    // Gateway call, plate at the old address, the new address probed twice
    // (by the command and by the change), then the change itself.
    EXPECT_EQ(bus.log(),
              (std::vector<std::string>{"*", readLine("1A 01", "FF FF 00", 61), readLine("1A 07", "FF FF F0", 7),
                                        readLine("1A 08", "FF FF F0", 7), readLine("1A 08", "FF FF F0", 7),
                                        "C31A07FFFFFC021A0819"}));
    ASSERT_TRUE(bus.simulator().device({26, 8}).has_value());
    EXPECT_EQ(bus.simulator().device({26, 8})->address, (gwsim::Address{26, 8}));
    expectRun({"typeplate", links[0], "26.8"}, "026.008: A90170 V1.0 B90060 \"Kitchen\"\n", 0);
    expectRun({"typeplate", links[0], "26.7"}, "026.007: No response.\n", 1);

    // And back again over the serial line, to another net.
    expectRun({"adr", links[1], "26.8", "214.23"}, "", 0);
    expectRun({"typeplate", links[1], "214.23"}, "214.023: A90170 V1.0 B90060 \"Kitchen\"\n", 0);
}

// A gateway that stays silent for absent devices ends a TCP link at the
// free new address; the change must still go through on a link opened anew.
TEST_F(CmdAddress, SilentFreeAddressOverTcpStillAllowsTheChange)
{
    ASSERT_TRUE(serve("absent silent\n" + BaseBus.substr(BaseBus.find('\n') + 1)));
    bus.clearLog();
    expectRun({"address", bus.tcp(), "26.7", "26.9"},
              "durevu: Socket receive failure.\ndurevu: Socket receive failure.\n", 0);
    // Both probes of the new address timed out, each on its own connection;
    // the write went out on a third.
    EXPECT_EQ(bus.log(), (std::vector<std::string>{"*", readLine("1A 01", "FF FF 00", 61),
                                                   readLine("1A 07", "FF FF F0", 7), readLine("1A 09", "FF FF F0", 7),
                                                   readLine("1A 09", "FF FF F0", 7),
                                                   requestLine("C3 1A 07 FF FF FC 02 1A 09")}));
    ASSERT_TRUE(bus.simulator().device({26, 9}).has_value());
    EXPECT_EQ(bus.simulator().device({26, 9})->address, (gwsim::Address{26, 9}));
}

TEST_F(CmdAddress, SameAddressSucceedsWithoutWritingAnything)
{
    ASSERT_TRUE(serve(BaseBus));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        bus.clearLog();
        expectRun({"address", link, "26.7", "026.007"}, "", 0);
        EXPECT_EQ(bus.log(), (std::vector<std::string>{"*", readLine("1A 01", "FF FF 00", 61),
                                                       readLine("1A 07", "FF FF F0", 7)}));
    }
}

TEST_F(CmdAddress, Failures)
{
    ASSERT_TRUE(serve(BaseBus + "fault nonframe write device 26.12 location FFFFFC\n"));
    struct Case {
        std::string from;
        std::string to;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"26.7", "26.12", "durevu: Address 026.012 is occupied.\n"},
        // Also a device in its loader occupies its address.
        {"26.7", "26.20", "durevu: Address 026.020 is occupied.\n"},
        {"26.50", "26.51", "durevu: No device found at 026.050.\n"},
        // Nothing answers at the old address: the same address is no excuse.
        {"26.50", "26.50", "durevu: No device found at 026.050.\n"},
        {"26.12", "26.13", "026.012: Address change failed.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " " + c.to);
        bus.clearLog();
        expectRun({"address", bus.tcp(), c.from, c.to}, c.out, 1);
        if (c.from != "26.12") {
            EXPECT_FALSE(sentAddressWrite(bus.log()));
        }
    }
}

TEST_F(CmdAddress, GatewayInItsLoaderRefusesBeforeTheDeviceIsTouched)
{
    ASSERT_TRUE(serve(GatewayInLoader));
    bus.clearLog();
    expectRun({"address", bus.tcp(), "26.7", "26.8"}, "durevu: Operation denied, gateway is in program loader mode.\n",
              1);
    EXPECT_EQ(bus.log(), std::vector<std::string>{"*"});
}

TEST_F(CmdAddress, GatewayInItsLoaderMayStillMoveItself)
{
    ASSERT_TRUE(serve(GatewayInLoader));
    expectRun({"address", bus.pty(), "26.1", "26.2"}, "", 0);
    expectRun({"gateway", bus.pty()}, "026.002: A00001 V1.0 B90010 (Program loader)\n", 0);
}

TEST_F(CmdAddress, ParameterFailuresSendNothing)
{
    ASSERT_TRUE(serve(BaseBus));
    const std::string tcp = bus.tcp();
    const std::string words = "durevu address " + tcp + " ";
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"address"}, "durevu address  ...? : <interface> missing.\n"},
        {{"address", tcp}, words + " ...? : <address> missing.\n"},
        {{"address", tcp, "26.7"}, words + "26.7  ...? : <newAddress> missing.\n"},
        {{"address", tcp, "26.7x", "26.8"}, words + "\"26.7x\" : Invalid value for <address>\n"},
        {{"address", tcp, "26.7", "26.256"}, words + "26.7 \"26.256\" : Invalid value for <newAddress>\n"},
        {{"address", tcp, "26.7", "255.255"}, words + "26.7 \"255.255\" : Invalid value for <newAddress>\n"},
        {{"address", tcp, "26.7", "\xC3\xBC"}, words + "26.7 \"\xC3\xBC\" : Invalid value for <newAddress>\n"},
        {{"address", tcp, "26.7", "0.8"},
         "durevu: Broadcast address (0) not allowed here.\n" + words + "26.7 \"0.8\" : Invalid value for <newAddress>\n"},
        {{"address", tcp, "0.7", "26.8"},
         "durevu: Broadcast address (0) not allowed here.\n" + words + "\"0.7\" : Invalid value for <address>\n"},
        {{"address", tcp, "26.7", "26.8", "26.9"}, "durevu: Unexpected parameter: \"26.9\".\n"},
        {{"address", "/nonexistent/gateway", "26.7", "26.8"}, "durevu: Port: \"/nonexistent/gateway\": Open failure.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        expectRun(c.words, c.out, 1);
    }
    EXPECT_TRUE(bus.log().empty());
}

}  // namespace
