// application and programloader: starting a device's application or its
// program loader, the checks of the device afterwards, and the refusal
// while the gateway runs its program loader, run as the real program
// against the simulated gateway.
#include "Support/CmdTestBus.h"
#include "Support/ScopedEnv.h"

using namespace cmdtest;

// The suites below run on the command tests' fixture: the bus, started with
// ASSERT_TRUE(serve(...)).
using CmdApplication = CmdTest;
using CmdProgramloader = CmdTest;
using CmdStart = CmdTest;

namespace {

// What a command asks the gateway before it starts anything on a device: the query "*", then the
// 61 label bytes of device 26.1 at FFFF00h. Addresses in the log are hex, so 26.1 reads 1A 01 and
// 26.20 reads 1A 14.
const std::string GatewayQuery[] = {"*", readLine("1A 01", "FF FF 00", 61)};

TEST_F(CmdApplication, StartsTheApplicationOfADeviceInItsLoaderOverEitherLink)
{
    ASSERT_TRUE(serve(BaseBus));
    // Set ahead of the loop so that both links run under the same pause setting, on which the
    // elapsed time checked at the end depends.
    ScopedEnv realPause("DUREVU_START_PAUSE", "");
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        // The log is compared as a whole below, so the requests of the previous link have to go
        // first.
        bus.clearLog();
        const ProcessResult run = expectRun({"application", link, "26.20"}, "026.020: A90180 V1.1 B90061 \"Cellar pump\"\n", 0);
        EXPECT_FALSE(bus.simulator().device({26, 20})->inLoader);
        // The order matters as much as the content: the gateway is asked first, then one write to
        // FFFFF8h starts the application, then the plate is read to see what came up, and the
        // label is read last.
        EXPECT_EQ(bus.log(), (std::vector<std::string>{GatewayQuery[0], GatewayQuery[1],
                                                       requestLine("C3 1A 14 FF FF F8 01 01"),
                                                       readLine("1A 14", "FF FF F0", 7),
                                                       readLine("1A 14", "FF FF 00", 61)}));
        // The device gets its second to come up before it is asked.
        EXPECT_GE(run.seconds, 1.0);
    }
}

// The pause after a start is the device's second unless DUREVU_START_PAUSE
// gives another; a value it cannot take is refused before anything is sent.
TEST_F(CmdStart, PauseAfterAStartIsTheSettingsOrASecond)
{
    ASSERT_TRUE(serve(BaseBus));
    struct Case {
        const char* setting;
        double atLeast;     // seconds the run takes at the least
        const char* event;  // the trace's pause
    };
    // For "0" the time check cannot fail, because a run takes at least 0 seconds. There the trace
    // event is what proves the pause.
    const Case cases[] = {{"", 1.0, "pause 1 s"}, {"0.4", 0.4, "pause 0.4 s"}, {"0", 0, "pause 0 s"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("DUREVU_START_PAUSE=") + c.setting);
        // A new directory for each case, so that the event searched for can only come from this
        // run's trace.
        TempDir dir;
        ScopedEnv pause("DUREVU_START_PAUSE", c.setting);
        ScopedEnv trace("DUREVU_TRACE", dir.file("trace.txt"));
        const ProcessResult run = expectRun({"application", bus.tcp(), "26.7"}, KitchenLine, 0);
        EXPECT_GE(run.seconds, c.atLeast);
        // The leading blank and the line feed pin the event to the end of its line, with nothing
        // after the unit.
        EXPECT_NE(readFile(dir.file("trace.txt")).find(std::string(" ") + c.event + "\n"), std::string::npos);
    }
    // Each pair holds the value set and the value as the message quotes it. They differ only in
    // the last pair, where the escape byte comes out as the four characters \x1B. The form counts
    // as well as the size: "1e1" would be ten seconds, but an exponent is refused, and so is a
    // leading blank.
    const std::pair<const char*, const char*> refused[] = {
        {"61", "61"}, {"-1", "-1"}, {"1e1", "1e1"}, {" 1", " 1"}, {"0.0005", "0.0005"}, {"1\x1b[2J", "1\\x1B[2J"},
    };
    // The accepted runs above did send requests; without this the comparison with an empty log
    // would fail.
    bus.clearLog();
    for (const auto& [value, shown] : refused) {
        SCOPED_TRACE(value);
        ScopedEnv pause("DUREVU_START_PAUSE", value);
        for (const std::string& link : bus.interfaces())
            expectRun({"application", link, "26.7"},
                      std::string("durevu: DUREVU_START_PAUSE: \"") + shown + "\": Invalid value.\n", 1);
    }
    // Not even "*" was sent, so the setting is checked ahead of the gateway query.
    EXPECT_EQ(bus.log(), std::vector<std::string>{});
}

// The start order is also sent to a device that is not in its loader, and the result is the same
// device line. The short command word "app" is covered here too.
TEST_F(CmdApplication, RestartsARunningApplication)
{
    ASSERT_TRUE(serve(BaseBus));
    expectRun({"app", bus.tcp(), "26.7"}, KitchenLine, 0);
}

TEST_F(CmdApplication, Failures)
{
    // The fault hits only reads of the plate at FFFFF0h. The start itself, a write to FFFFF8h, is
    // still acknowledged by 26.12, so its failure comes from the check afterwards.
    ASSERT_TRUE(serve(BaseBus + "fault nonframe read device 26.12 location FFFFF0\n"));
    struct Case {
        std::string address;
        std::string out;
    };
    // One case for each step that can fail, in the order the command takes them: the start order,
    // the plate read, and the judgement of the plate that was read.
    const std::vector<Case> cases = {
        // No acknowledgement: nothing else is sent to the device.
        {"26.50", "026.050: Failed to start application.\n"},
        {"26.12", "026.012: No response.\n"},
        // The start is acknowledged, but the device has only its loader.
        {"26.33", "026.033: No application found on device.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        expectRun({"application", bus.tcp(), c.address}, c.out, 1);
    }
}

// The write goes to FFFFFAh here, where the application start uses FFFFF8h. The expected log ends
// with the plate read: a plate that shows a loader ends the exchange, and the line gets "(Program
// loader)" in place of a label.
TEST_F(CmdProgramloader, StartsTheLoaderAndShowsItWithoutAskingTheLabelOverEitherLink)
{
    ASSERT_TRUE(serve(BaseBus));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        bus.clearLog();
        expectRun({"programloader", link, "26.7"}, "026.007: A00005 V0.1 B90060 (Program loader)\n", 0);
        EXPECT_TRUE(bus.simulator().device({26, 7})->inLoader);
        EXPECT_EQ(bus.log(), (std::vector<std::string>{GatewayQuery[0], GatewayQuery[1],
                                                       requestLine("C3 1A 07 FF FF FA 01 01"),
                                                       readLine("1A 07", "FF FF F0", 7)}));
        // Bringing the application back lets the next link begin with a running application again.
        // Otherwise its inLoader check would hold even if the order had done nothing.
        bus.simulator().clearRequestLog();
        expectRun({"application", link, "26.7"}, KitchenLine, 0);
    }
}

TEST_F(CmdProgramloader, Failures)
{
    // A device whose "loader" reports an application number cannot be told
    // apart from a device that ignored the order.
    ASSERT_TRUE(serve(BaseBus + "fault nonframe read device 26.12 location FFFFF0\n"
                                    "device 26.40\napplication A90170 V1.0 B90060\nloader A90170 V1.0 B90060\n"));
    struct Case {
        std::string address;
        std::string out;
    };
    // The same three steps as for the application. For 26.40 the order is acknowledged and the
    // plate is readable, but its number A90170 is an application's, so the command cannot confirm
    // the loader.
    const std::vector<Case> cases = {
        {"26.50", "026.050: Failed to start program loader.\n"},
        {"26.12", "026.012: No response.\n"},
        {"26.40", "026.040: No program loader found on device.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        expectRun({"pgm", bus.tcp(), c.address}, c.out, 1);
    }
}

// The refusal follows the bare query: the log holds "*" alone, without the gateway's label read
// that normally comes next, and without any request to 26.7.
TEST_F(CmdStart, GatewayInItsLoaderRefusesBeforeTheDeviceIsTouched)
{
    ASSERT_TRUE(serve(GatewayInLoader));
    for (const std::string& link : bus.interfaces()) {
        for (const char* command : {"application", "programloader"}) {
            SCOPED_TRACE(link + " " + command);
            bus.clearLog();
            expectRun({command, link, "26.7"}, "durevu: Operation denied, gateway is in program loader mode.\n", 1);
            EXPECT_EQ(bus.log(), std::vector<std::string>{"*"});
        }
    }
    EXPECT_FALSE(bus.simulator().device({26, 7})->inLoader);
}

// The refusal has to spare the gateway's own address 26.1. If it did not, the application command
// could never bring a gateway back out of its loader.
TEST_F(CmdStart, GatewayInItsLoaderMayStillBeStartedItself)
{
    ASSERT_TRUE(serve(GatewayInLoader));
    expectRun({"programloader", bus.tcp(), "26.1"}, "026.001: A00001 V1.0 B90010 (Program loader)\n", 0);
    expectRun({"application", bus.pty(), "26.1"}, GatewayLine, 0);
    EXPECT_FALSE(bus.simulator().device({26, 1})->inLoader);
}

// Only a gateway known to be in its loader is a reason to refuse. When the query gets no usable
// answer, both commands go on and the device's own answers decide.
TEST_F(CmdStart, GatewayThatDoesNotAnswerDoesNotStopTheCommand)
{
    ASSERT_TRUE(serve(BaseBus + "fault nonframe query\n"));
    expectRun({"programloader", bus.tcp(), "26.7"}, "026.007: A00005 V0.1 B90060 (Program loader)\n", 0);
    expectRun({"application", bus.tcp(), "26.7"}, KitchenLine, 0);
}

TEST_F(CmdStart, ParameterFailuresSendNothing)
{
    ASSERT_TRUE(serve(BaseBus));
    const std::string tcp = bus.tcp();
    // Long and short command words run through the same cases. "APP" shows that case does not
    // matter, and that messages repeat the word as it was typed.
    for (const std::string command : {"application", "programloader", "APP", "pgm"}) {
        const std::string words = "durevu " + command + " " + tcp + " ";
        struct Case {
            std::vector<std::string> words;
            std::string out;
        };
        // The words are judged from left to right, so each case is complete up to the word it
        // tests. The address 26.0 gives two lines, first the reason and then the word refused. The
        // 100000 digits must come back in full, neither cut nor taken for a number that
        // overflowed.
        const std::vector<Case> cases = {
            {{command}, "durevu " + command + "  ...? : <interface> missing.\n"},
            {{command, tcp}, words + " ...? : <address> missing.\n"},
            {{command, tcp, "26.x"}, words + "\"26.x\" : Invalid value for <address>\n"},
            {{command, tcp, std::string(100000, '9')}, words + "\"" + std::string(100000, '9') + "\" : Invalid value for <address>\n"},
            {{command, tcp, "26.0"},
             "durevu: Broadcast address (0) not allowed here.\n" + words + "\"26.0\" : Invalid value for <address>\n"},
            {{command, tcp, "26.7", "26.8"}, "durevu: Unexpected parameter: \"26.8\".\n"},
            {{command, "127.0.0.1:1", "26.7"}, "durevu: Port: \"127.0.0.1:1\": Unable to connect to server.\n"},
        };
        for (const Case& c : cases) {
            // Cut to 200 characters, or a failure would print the 100000 digits once more.
            SCOPED_TRACE(testing::PrintToString(c.words).substr(0, 200));
            expectRun(c.words, c.out, 1);
        }
    }
    // Checked once for all the runs of both loops, as the log is not cleared in between.
    EXPECT_TRUE(bus.log().empty());
}

}  // namespace
