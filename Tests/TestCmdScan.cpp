// scan: the walk over a range of device numbers, its line per address and
// its summary, the refusals before the walk, and the behaviour when devices
// stay silent, run as the real program against the simulated gateway.
#include "Support/CmdTestBus.h"

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using namespace cmdtest;

// The suites below run on the command tests' fixture: the bus, started with
// ASSERT_TRUE(serve(...)).
using CmdScan = CmdTest;

namespace {

// "026.002: ---\n" .. for every dev in [from, to] (ascending).
std::string absentLines(int net, int from, int to)
{
    std::string text;
    for (int dev = from; dev <= to; ++dev) {
        char line[32];
        std::snprintf(line, sizeof line, "%03d.%03d: ---\n", net, dev);
        text += line;
    }
    return text;
}

// The full output of scan 26 1 13 on BaseBus.
const std::string Ascending1To13 = GatewayLine + absentLines(26, 2, 6) + KitchenLine + absentLines(26, 8, 11)
                                   + OfficeLine + "026.013: ---\nScanned: 13, found: 3.\n";

TEST_F(CmdScan, AscendingRangeListsEveryAddressThenTheSummary)
{
    ASSERT_TRUE(serve(BaseBus));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        expectRun({"scan", link, "26", "1", "13"}, Ascending1To13, 0);
    }
}

TEST_F(CmdScan, DescendingRangeWalksDownwards)
{
    ASSERT_TRUE(serve(BaseBus));
    expectRun({"scn", bus.tcp(), "26", "13", "6"},
              "026.013: ---\n" + OfficeLine + "026.011: ---\n026.010: ---\n026.009: ---\n026.008: ---\n"
                  + KitchenLine + "026.006: ---\nScanned: 8, found: 2.\n",
              0);
}

TEST_F(CmdScan, SingleAddressRange)
{
    ASSERT_TRUE(serve(BaseBus));
    bus.clearLog();
    expectRun({"scan", bus.tcp(), "26", "7", "7"}, KitchenLine + "Scanned: 1, found: 1.\n", 0);
    // Two gateway calls (query and label each), then the plate and the label.
    EXPECT_EQ(bus.log(), (std::vector<std::string>{"*", readLine("1A 01", "FF FF 00", 61), "*",
                                                   readLine("1A 01", "FF FF 00", 61),
                                                   readLine("1A 07", "FF FF F0", 7),
                                                   readLine("1A 07", "FF FF 00", 61)}));
}

TEST_F(CmdScan, LeadingZerosAndBlanksInTheNumbersAreAccepted)
{
    ASSERT_TRUE(serve(BaseBus));
    expectRun({"scan", bus.tcp(), "026", " 7", "007 "}, KitchenLine + "Scanned: 1, found: 1.\n", 0);
}

TEST_F(CmdScan, DefaultRangeIsTheWholeNet)
{
    ASSERT_TRUE(serve(BaseBus));
    expectRun({"scan", bus.tcp(), "26"},
              GatewayLine + absentLines(26, 2, 6) + KitchenLine + absentLines(26, 8, 11) + OfficeLine
                  + absentLines(26, 13, 19) + PumpLoaderLine + absentLines(26, 21, 32) + BareLoaderLine
                  + absentLines(26, 34, 255) + "Scanned: 255, found: 5.\n",
              0);
}

TEST_F(CmdScan, Net255LeavesOutOnlyTheInvalidAddress255_255)
{
    ASSERT_TRUE(serve(BaseBus + "device 255.254\napplication A90170 V1.0 B90060\nloader A00005 V0.1 B90060\n"));
    expectRun({"scan", bus.tcp(), "255"},
              absentLines(255, 1, 253) + "255.254: A90170 V1.0 B90060\nScanned: 254, found: 1.\n", 0);
    expectRun({"scan", bus.tcp(), "255", "255", "253"}, "255.254: A90170 V1.0 B90060\n255.253: ---\nScanned: 2, found: 1.\n",
              0);
}

TEST_F(CmdScan, RangeWithoutDevicesStillSucceeds)
{
    ASSERT_TRUE(serve(BaseBus));
    expectRun({"scan", bus.tcp(), "205", "20", "50"}, absentLines(205, 20, 50) + "Scanned: 31, found: 0.\n", 0);
}

TEST_F(CmdScan, DevicesInTheirLoaderAreShownWithoutAskingTheirLabel)
{
    ASSERT_TRUE(serve(BaseBus));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        bus.clearLog();
        expectRun({"scan", link, "26", "20", "20"}, PumpLoaderLine + "Scanned: 1, found: 1.\n", 0);
        const std::vector<std::string> log = bus.log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), readLine("1A 14", "FF FF F0", 7));
    }
}

TEST_F(CmdScan, LabelOf61BytesWithoutZeroIsCutTo60AndBytesAbove7FhPassRaw)
{
    std::string label61;
    for (int i = 0; i < 61; ++i)
        label61 += i == 0 ? "C3" : (i == 1 ? "BC" : "41");  // "ü", then 59 letters A
    ASSERT_TRUE(serve(BaseBus + "device 26.40\napplication A90170 V1.0 B90060\nloader A00005 V0.1 B90060\n"
                                    "label-hex "
                          + label61 + "\n"));
    expectRun({"scan", bus.tcp(), "26", "40", "40"},
              "026.040: A90170 V1.0 B90060 \"\xC3\xBC" + std::string(58, 'A') + "\"\nScanned: 1, found: 1.\n", 0);
}

// A script that reads the scan line by line must see one line per address,
// whatever a label holds.
TEST_F(CmdScan, LabelWithALineBreakCannotForgeADeviceLine)
{
    ASSERT_TRUE(serve(BaseBus + "device 26.40\napplication A90170 V1.0 B90060\nloader A00005 V0.1 B90060\n"
                                    "label-hex 4C696E65310A3032362E3039393A2041393031373020563120423930303630\n"));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        expectRun({"scan", link, "26", "40", "41"},
                  "026.040: A90170 V1.0 B90060 \"Line1\\x0A026.099: A90170 V1 B90060\"\n026.041: ---\n"
                  "Scanned: 2, found: 1.\n",
                  0);
    }
}

TEST_F(CmdScan, RefusalsBeforeTheWalk)
{
    ASSERT_TRUE(serve(BaseBus));
    const std::string tcp = bus.tcp();
    const std::string words = "durevu scan " + tcp + " ";
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"scan"}, "durevu scan  ...? : <interface> missing.\n"},
        {{"scan", tcp}, words + " ...? : <net> missing.\n"},
        {{"scan", tcp, "205", "20"}, words + "205 20  ...? : <devEnd> missing.\n"},
        {{"scan", tcp, "256"}, words + "\"256\" : Invalid value for <net>\n"},
        {{"scan", tcp, "-1"}, words + "\"-1\" : Invalid value for <net>\n"},
        {{"scan", tcp, "x"}, words + "\"x\" : Invalid value for <net>\n"},
        {{"scan", tcp, ""}, words + "\"\" : Invalid value for <net>\n"},
        {{"scan", tcp, "1e2"}, words + "\"1e2\" : Invalid value for <net>\n"},
        {{"scan", tcp, "205", "x", "50"}, words + "205 \"x\" : Invalid value for <devBegin>\n"},
        {{"scan", tcp, "205", "256", "50"}, words + "205 \"256\" : Invalid value for <devBegin>\n"},
        {{"scan", tcp, "205", "20", "-5"}, words + "205 20 \"-5\" : Invalid value for <devEnd>\n"},
        {{"scan", tcp, "205", "20", "99999999999"}, words + "205 20 \"99999999999\" : Invalid value for <devEnd>\n"},
        {{"scan", tcp, "205", "20", "50", "60"}, "durevu: Unexpected parameter: \"60\".\n"},
        {{"scan", tcp, "205", "20", "50", "60", "70"}, "durevu: Unexpected parameter: \"70\".\n"},
        {{"scan", tcp, "0"}, "durevu: Broadcast address 0 not allowed here.\n"},
        {{"scan", tcp, "205", "0", "50"}, "durevu: Broadcast address 0 not allowed here.\n"},
        {{"scan", tcp, "205", "20", "0"}, "durevu: Broadcast address 0 not allowed here.\n"},
        {{"scan", "127.0.0.1:1", "x"}, "durevu: Port: \"127.0.0.1:1\": Unable to connect to server.\n"},
        {{"scan", "/nonexistent/gateway", "26"}, "durevu: Port: \"/nonexistent/gateway\": Open failure.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        expectRun(c.words, c.out, 1);
    }
    EXPECT_TRUE(bus.log().empty());
}

TEST_F(CmdScan, WordsOfAnyLengthOrContentAreRefusedAsNet)
{
    ASSERT_TRUE(serve(BaseBus));
    struct Case {
        std::string word;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {std::string(LongestWord, '7'), std::string(LongestWord, '7')},
        {"\xFF\x80\xC3", "\xFF\x80\xC3"},
        // A line end in a word cannot start a line of its own.
        {"2\n6", "2\\x0A6"},
    };
    for (const Case& c : cases) {
        expectRun({"scan", bus.tcp(), c.word},
                  "durevu scan " + bus.tcp() + " \"" + c.shown + "\" : Invalid value for <net>\n", 1);
    }
    EXPECT_TRUE(bus.log().empty());
}

TEST_F(CmdScan, GatewayThatDoesNotAnswerStopsTheScanBeforeAnyAddress)
{
    ASSERT_TRUE(serve(BaseBus + "fault nonframe query\n"));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        bus.clearLog();
        expectRun({"scan", link, "26", "1", "13"}, "durevu: No response from gateway at " + link + ".\n", 1);
        EXPECT_EQ(bus.log(), std::vector<std::string>{"*"});
    }
}

TEST_F(CmdScan, GatewayInItsLoaderRefusesTheScan)
{
    ASSERT_TRUE(serve(GatewayInLoader));
    bus.clearLog();
    expectRun({"scan", bus.tcp(), "26", "1", "13"}, "durevu: Operation denied, gateway is in program loader mode.\n", 1);
    EXPECT_EQ(bus.log(), (std::vector<std::string>{"*", "*"}));
}

// Over TCP a silent device ends the link after its 3 s timeout, and the
// transport says so; the gateway query opens it again, and its answer makes
// the silent address empty. The devices behind it are still found.
TEST_F(CmdScan, SilentDeviceOverTcpCostsItsTimeoutAndTheScanGoesOn)
{
    ASSERT_TRUE(serve(BaseBus + "fault drop device 26.8\n"));
    bus.clearLog();
    // The real default timeout, not the short one of the other tests.
    ChildOptions options;
    options.environment = {DefaultTimeouts};
    const ProcessResult run = runDurevuWith({"scan", bus.tcp(), "26", "7", "12"}, options, 30);
    EXPECT_EQ(run.out, KitchenLine + "durevu: Socket receive failure.\n" + absentLines(26, 8, 11) + OfficeLine
                           + "Scanned: 6, found: 2.\n\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_GE(run.seconds, 2.5);
    const std::vector<std::string> log = bus.log();
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(log[6], readLine("1A 08", "FF FF F0", 7));
    EXPECT_EQ(log[7], "*");
}

// The example of a gateway that stays silent for every absent address: one
// query after each silence, no label read for it.
TEST_F(CmdScan, GatewaySilentForAbsentAddressesIsAskedAfterEachSilence)
{
    ASSERT_TRUE(serve("absent silent\n" + BaseBus.substr(BaseBus.find('\n') + 1)));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        const bool tcp = link == bus.tcp();
        const std::string t = tcp ? "durevu: Socket receive failure.\n" : "";
        bus.clearLog();
        expectRun({"scan", link, "26", "6", "8"},
                  t + "026.006: ---\n" + KitchenLine + t + "026.008: ---\nScanned: 3, found: 1.\n", 0);
        EXPECT_EQ(bus.log(), (std::vector<std::string>{"*", readLine("1A 01", "FF FF 00", 61), "*",
                                                       readLine("1A 01", "FF FF 00", 61),
                                                       readLine("1A 06", "FF FF F0", 7), "*",
                                                       readLine("1A 07", "FF FF F0", 7),
                                                       readLine("1A 07", "FF FF 00", 61),
                                                       readLine("1A 08", "FF FF F0", 7), "*"}));
    }
}

// A gateway that falls silent in the middle of a scan costs three timeouts
// (the address's and two queries'), not one per remaining address, and no
// address is reported empty for it.
TEST_F(CmdScan, GatewayThatFallsSilentEndsTheScanWithoutFalseLines)
{
    ASSERT_TRUE(serve(BaseBus));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        const bool tcp = link == bus.tcp();
        const std::string t = tcp ? "durevu: Socket receive failure.\n" : "";
        // From the plate of 26.2 on, nothing is answered, the query included.
        bus.simulator().clearFaults();
        gwsim::FaultRule rule;
        rule.kind = gwsim::FaultKind::Drop;
        rule.skip = 6;
        bus.simulator().addFault(rule);
        bus.clearLog();
        expectRun({"scan", link, "26", "1", "13"},
                  GatewayLine + t + t + t + "durevu: No response from gateway at " + link
                      + ".\nScanned: 1, found: 1.\n",
                  1);
        // The scan went no further than the address that fell silent.
        const std::vector<std::string> log = bus.log();
        EXPECT_EQ(std::count(log.begin(), log.end(), readLine("1A 02", "FF FF F0", 7)), 1);
        for (const char* device : {"03", "04", "07", "0D"}) {
            SCOPED_TRACE(device);
            EXPECT_EQ(std::count(log.begin(), log.end(), readLine(std::string("1A ") + device, "FF FF F0", 7)), 0);
        }
    }
}

// One gateway query lost on a noisy line does not end the scan: the query
// after a silent address is asked once more, and the address is empty.
TEST_F(CmdScan, OneLostGatewayQueryAfterASilentAddressIsAskedAgain)
{
    ASSERT_TRUE(serve("absent silent\n" + BaseBus.substr(BaseBus.find('\n') + 1)));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        const bool tcp = link == bus.tcp();
        const std::string t = tcp ? "durevu: Socket receive failure.\n" : "";
        // The two queries before the walk are answered; the one after the
        // silence of 26.2 is lost.
        bus.simulator().clearFaults();
        gwsim::FaultRule rule;
        rule.kind = gwsim::FaultKind::Drop;
        rule.access = gwsim::Access::Query;
        rule.skip = 2;
        rule.times = 1;
        bus.simulator().addFault(rule);
        bus.clearLog();
        expectRun({"scan", link, "26", "2", "4"},
                  t + t + "026.002: ---\n" + t + "026.003: ---\n" + t + "026.004: ---\nScanned: 3, found: 0.\n", 0);
        EXPECT_EQ(bus.log(), (std::vector<std::string>{"*", readLine("1A 01", "FF FF 00", 61), "*",
                                                       readLine("1A 01", "FF FF 00", 61),
                                                       readLine("1A 02", "FF FF F0", 7), "*", "*",
                                                       readLine("1A 03", "FF FF F0", 7), "*",
                                                       readLine("1A 04", "FF FF F0", 7), "*"}));
    }
}

TEST_F(CmdScan, SilentDeviceOnTheSerialLineCostsItsGapOnly)
{
    ASSERT_TRUE(serve(BaseBus + "fault drop device 26.8\n"));
    expectRun({"scan", bus.pty(), "26", "7", "12"},
              KitchenLine + absentLines(26, 8, 11) + OfficeLine + "Scanned: 6, found: 2.\n", 0);
}

// A closed connection is no answer from an address: the scan ends there
// with what it found so far and fails.
TEST_F(CmdScan, ConnectionClosedByTheGatewayEndsTheScanAsAFailure)
{
    ASSERT_TRUE(serve(BaseBus + "fault close read device 26.2\n"));
    expectRun({"scan", bus.tcp(), "26", "1", "7"},
              GatewayLine + "durevu: Connection closed by server.\n"
                  + "durevu: No response from gateway at " + bus.tcp() + ".\nScanned: 1, found: 1.\n",
              1);
}

// A scan only reads: once a line could not be written, the addresses behind
// it are not asked any more.
TEST_F(CmdScan, StopsAtTheNextAddressOnceALineCouldNotBeWritten)
{
    ASSERT_TRUE(serve(BaseBus));
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    ChildStreams streams;
    streams.out = full;
    bus.clearLog();
    const ProcessResult run = runDurevu({"scan", bus.tcp(), "26", "5", "40"}, streams, 30);
    ::close(full);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "durevu: Standard output: No space left on device.\n");
    // The two gateway calls, then 26.5, whose "---" line was the first to fail.
    EXPECT_EQ(bus.log(), (std::vector<std::string>{"*", readLine("1A 01", "FF FF 00", 61), "*",
                                                   readLine("1A 01", "FF FF 00", 61),
                                                   readLine("1A 05", "FF FF F0", 7)}));
}

}  // namespace
