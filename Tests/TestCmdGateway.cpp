// gateway: the gateway's own device line, the answers that count as none,
// and the parameter and link failures, run as the real program against the
// simulated gateway.
#include "CmdTestBus.h"

using namespace cmdtest;

namespace {

const std::string GatewayLabelRead = readLine("1A 01", "FF FF 00", 61);

TEST(CmdGateway, PrintsTheGatewayLineWithItsLabelOverEitherLink)
{
    Bus bus;
    ASSERT_TRUE(bus.start(BaseBus)) << bus.error();
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        bus.clearLog();
        expectRun({"gateway", link}, GatewayLine, 0);
        EXPECT_EQ(bus.log(), (std::vector<std::string>{"*", GatewayLabelRead}));
    }
}

TEST(CmdGateway, AliasAndLetterCaseReachTheSameCommand)
{
    Bus bus;
    ASSERT_TRUE(bus.start(BaseBus)) << bus.error();
    for (const char* word : {"gw", "GW", "Gateway"}) {
        SCOPED_TRACE(word);
        expectRun({word, bus.tcp()}, GatewayLine, 0);
    }
}

TEST(CmdGateway, GatewayInItsLoaderIsShownWithoutLabelAfterOneExchange)
{
    Bus bus;
    ASSERT_TRUE(bus.start(GatewayInLoader)) << bus.error();
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        bus.clearLog();
        expectRun({"gateway", link}, "026.001: A00001 V1.0 B90010 (Program loader)\n", 0);
        EXPECT_EQ(bus.log(), std::vector<std::string>{"*"});
    }
}

TEST(CmdGateway, AnyDamagedAnswerToTheQueryIsNoResponse)
{
    Bus bus;
    ASSERT_TRUE(bus.start(BaseBus)) << bus.error();
    for (gwsim::FaultKind kind : {gwsim::FaultKind::NonFrame, gwsim::FaultKind::BadCrc, gwsim::FaultKind::Garbage,
                                  gwsim::FaultKind::Short, gwsim::FaultKind::Long, gwsim::FaultKind::BadAddress}) {
        SCOPED_TRACE(static_cast<int>(kind));
        bus.simulator().clearFaults();
        gwsim::FaultRule rule;
        rule.kind = kind;
        rule.access = gwsim::Access::Query;
        bus.simulator().addFault(rule);
        bus.clearLog();
        expectRun({"gateway", bus.tcp()}, "durevu: No response from gateway at " + bus.tcp() + ".\n", 1);
        // No label is asked of a gateway that did not identify itself.
        EXPECT_EQ(bus.log(), std::vector<std::string>{"*"});
    }
}

TEST(CmdGateway, BusWithoutGatewayIsNoResponse)
{
    Bus bus;
    ASSERT_TRUE(bus.start("absent nonframe\ndevice 26.7\napplication A90170 V1.0 B90060\nloader A00005 V0.1 B90060\n"))
        << bus.error();
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        expectRun({"gateway", link}, "durevu: No response from gateway at " + link + ".\n", 1);
    }
}

TEST(CmdGateway, SilentGatewayOverTcpReportsTheLinkFailureFirst)
{
    Bus bus;
    ASSERT_TRUE(bus.start(BaseBus + "fault drop query\n")) << bus.error();
    expectRun({"gateway", bus.tcp()},
              "durevu: Socket receive failure.\n"
              "durevu: No response from gateway at " + bus.tcp() + ".\n",
              1);
}

TEST(CmdGateway, SilentGatewayOnTheSerialLineIsNoResponse)
{
    Bus bus;
    ASSERT_TRUE(bus.start(BaseBus + "fault drop query\n")) << bus.error();
    expectRun({"gateway", bus.pty()}, "durevu: No response from gateway at " + bus.pty() + ".\n", 1);
}

TEST(CmdGateway, ParameterAndLinkFailures)
{
    Bus bus;
    ASSERT_TRUE(bus.start(BaseBus)) << bus.error();
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"gateway"}, "durevu gateway  ...? : <interface> missing.\n"},
        {{"gw"}, "durevu gw  ...? : <interface> missing.\n"},
        {{"gateway", bus.tcp(), "extra"}, "durevu: Unexpected parameter: \"extra\".\n"},
        // The last surplus word is the one named.
        {{"gateway", bus.pty(), "one", "two"}, "durevu: Unexpected parameter: \"two\".\n"},
        {{"gateway", "127.0.0.1:1"}, "durevu: Port: \"127.0.0.1:1\": Unable to connect to server.\n"},
        // A link that cannot be opened hides the surplus word.
        {{"gateway", "127.0.0.1:1", "extra"}, "durevu: Port: \"127.0.0.1:1\": Unable to connect to server.\n"},
        {{"gateway", "/nonexistent/gateway"}, "durevu: Port: \"/nonexistent/gateway\": Open failure.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back());
        expectRun(c.words, c.out, 1);
    }
    // A surplus word is refused before anything is sent.
    EXPECT_TRUE(bus.log().empty());
}

}  // namespace
