// The answer timeout a user may set for slow links: the values taken and
// refused, and what a run does with it over either link.
#include "Links/LinkTimeouts.h"
#include "Support/Process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

using std::chrono::milliseconds;

TEST(LinkTimeouts, DefaultsAreOneSecondOfSilenceAndThreeForAReply)
{
    const LinkTimeouts defaults;
    EXPECT_EQ(defaults.serialSilence, milliseconds(1000));
    EXPECT_EQ(defaults.serialDeadline(), milliseconds(3000));
    EXPECT_EQ(defaults.tcpReply, milliseconds(3000));
}

TEST(LinkTimeouts, SettingTakesDecimalSecondsFromATenthToAMinute)
{
    struct Case {
        const char* text;
        int millis;  // 0: the defaults
    };
    const Case cases[] = {
        {"", 0},        {"0.1", 100},  {"0.25", 250},  {"1", 1000},  {"5", 5000},
        {"10", 10000},  {"60", 60000}, {"60.0", 60000}, {"007", 7000}, {"2.500", 2500},
        {"0.1000", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LinkTimeouts timeouts = LinkTimeouts::forAnswerTimeout(milliseconds(4321));
        ASSERT_TRUE(parseTimeoutSetting(c.text, timeouts));
        const LinkTimeouts expected = c.millis == 0 ? LinkTimeouts() : LinkTimeouts::forAnswerTimeout(milliseconds(c.millis));
        EXPECT_EQ(timeouts.serialSilence, expected.serialSilence);
        EXPECT_EQ(timeouts.serialDeadline(), expected.serialDeadline());
        EXPECT_EQ(timeouts.tcpReply, expected.tcpReply);
    }
    LinkTimeouts slow;
    ASSERT_TRUE(parseTimeoutSetting("10", slow));
    EXPECT_EQ(slow.serialSilence, milliseconds(10000));
    EXPECT_EQ(slow.serialDeadline(), milliseconds(30000));
    EXPECT_EQ(slow.tcpReply, milliseconds(10000));
}

TEST(LinkTimeouts, SettingRefusesAnythingElseAndKeepsWhatWasThere)
{
    const char* refused[] = {"0",   "0.09", "0.0999", "60.001", "61",  "100000000000000000000", "-1",
                             "+1",  " 1",   "1 ",     "1.",     ".5",  "1e1", "0x10", "inf", "nan",
                             "1,5", "1s",   "abc",    "1.2.3",  "0.1001"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        LinkTimeouts timeouts = LinkTimeouts::forAnswerTimeout(milliseconds(4321));
        EXPECT_FALSE(parseTimeoutSetting(text, timeouts));
        EXPECT_EQ(timeouts.serialSilence, milliseconds(4321));
    }
}

TEST(LinkTimeouts, SecondsAreWrittenWithTheDecimalsTheyNeed)
{
    EXPECT_EQ(printSeconds(milliseconds(1000)), "1");
    EXPECT_EQ(printSeconds(milliseconds(3000)), "3");
    EXPECT_EQ(printSeconds(milliseconds(100)), "0.1");
    EXPECT_EQ(printSeconds(milliseconds(250)), "0.25");
    EXPECT_EQ(printSeconds(milliseconds(60000)), "60");
    EXPECT_EQ(printSeconds(milliseconds(1234)), "1.234");
}

namespace {

// durevu-sim as a process, on TCP and a pseudo-terminal, answering after
// the turnaround.
class SlowSim {
public:
    // configText: the bus to play; empty for the demo bus.
    bool start(int turnaroundMillis, const std::string& configText = "")
    {
        std::vector<std::string> argv{DUREVU_SIM_BIN, "--tcp", "0", "--port-file", dir.file("port"), "--pty",
                                      dir.file("tty"), "--log", dir.file("log"), "--turnaround",
                                      std::to_string(turnaroundMillis)};
        if (!configText.empty()) {
            std::ofstream(dir.file("bus.cfg")) << configText;
            argv.insert(argv.end(), {"--config", dir.file("bus.cfg")});
        }
        return process.start(argv)
               && awaitFile("port") && std::filesystem::is_symlink(dir.file("tty"));
    }
    std::string tcp() const
    {
        std::istringstream text(readFile(dir.file("port")));
        int port = 0;
        text >> port;
        return "127.0.0.1:" + std::to_string(port);
    }
    std::string pty() const { return dir.file("tty"); }
    std::string log() const { return readFile(dir.file("log")); }
    std::string path(const std::string& name) const { return dir.file(name); }

private:
    bool awaitFile(const std::string& name) const
    {
        for (int i = 0; i < 500; ++i) {
            if (std::filesystem::exists(dir.file(name)))
                return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }
    TempDir dir;
    Child process;
};

ChildOptions withTimeout(const std::string& value)
{
    ChildOptions options;
    options.environment = {"DUREVU_TIMEOUT=" + value};
    return options;
}

}  // namespace

TEST(LinkTimeouts, InvalidSettingIsRefusedBeforeTheLinkIsOpened)
{
    SlowSim sim;
    ASSERT_TRUE(sim.start(0));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0", "0"}, {"61", "61"}, {"abc", "abc"}, {"-1", "-1"}, {"1e1", "1e1"}, {" 3", " 3"},
        {"1\x1b[2J", "1\\x1B[2J"},
    };
    for (const auto& [value, shown] : cases) {
        for (const std::string& interface : {sim.tcp(), sim.pty()}) {
            SCOPED_TRACE(value + " " + interface);
            const ProcessResult run = runDurevuWith({"gateway", interface}, withTimeout(value), 10);
            EXPECT_EQ(run.out, "durevu: DUREVU_TIMEOUT: \"" + shown + "\": Invalid value.\n\n");
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.status, 1);
        }
    }
    EXPECT_EQ(sim.log(), "");
    // Empty means the defaults, as unset does.
    const ProcessResult run = runDurevuWith({"gateway", sim.tcp()}, withTimeout(""), 10);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "026.001: A90100 V2.1 B90010 \"Gateway hall 3\"\n\n");
}

// A gateway behind a slow link answers after 5 s: in time with
// DUREVU_TIMEOUT=10, over either link, too late by default. The gateway
// runs its program loader, so one exchange tells.
TEST(LinkTimeouts, LongerTimeoutWaitsForASlowGateway)
{
    SlowSim sim;
    ASSERT_TRUE(sim.start(5000, "device 26.1 gateway\napplication A90100 V2.1 B90010\n"
                                "loader A00001 V1.0 B90010\nstate loader\n"));
    const std::string gatewayLine = "026.001: A00001 V1.0 B90010 (Program loader)\n\n";
    auto overTcp = std::async(std::launch::async, [&] {
        return runDurevuWith({"gateway", sim.tcp()}, withTimeout("10"), 60);
    });
    auto byDefault = std::async(std::launch::async, [&] {
        return runDurevuWith({"gateway", sim.tcp()}, withTimeout(""), 30);
    });
    const ProcessResult serial = runDurevuWith({"gateway", sim.pty()}, withTimeout("10"), 60);
    const ProcessResult tcp = overTcp.get();
    EXPECT_EQ(tcp.out, gatewayLine);
    EXPECT_EQ(tcp.status, 0);
    EXPECT_EQ(serial.out, gatewayLine);
    EXPECT_EQ(serial.status, 0);
    const ProcessResult late = byDefault.get();
    EXPECT_EQ(late.out, "durevu: Socket receive failure.\ndurevu: No response from gateway at " + sim.tcp() + ".\n\n");
    EXPECT_EQ(late.status, 1);
}

// A short timeout is what the trace records, on either link.
TEST(LinkTimeouts, ShortTimeoutIsWhatTheTraceRecords)
{
    SlowSim sim;
    ASSERT_TRUE(sim.start(1000));
    ChildOptions options = withTimeout("0.2");
    options.environment.push_back("DUREVU_TRACE=" + sim.path("trace"));
    const ProcessResult tcp = runDurevuWith({"gateway", sim.tcp()}, options, 10);
    EXPECT_EQ(tcp.out, "durevu: Socket receive failure.\ndurevu: No response from gateway at " + sim.tcp() + ".\n\n");
    const ProcessResult serial = runDurevuWith({"gateway", sim.pty()}, options, 10);
    EXPECT_EQ(serial.out, "durevu: No response from gateway at " + sim.pty() + ".\n\n");
    const std::string trace = readFile(sim.path("trace"));
    EXPECT_NE(trace.find(" timeout after 0.2 s\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(" timeout after 3 s\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(" timeout after 1 s\n"), std::string::npos) << trace;
}

namespace {

// The events of each run in a trace, without their times.
std::vector<std::vector<std::string>> eventsOfRuns(const std::string& trace)
{
    std::vector<std::vector<std::string>> runs;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("# ", 0) == 0)
            runs.emplace_back();
        else if (!runs.empty() && line.find(' ') != std::string::npos)
            runs.back().push_back(line.substr(line.find(' ') + 1));
    }
    return runs;
}

}  // namespace

// A device that answers a little after the silence: its late reply is
// thrown away (and traced as purged) before the next request and before the
// close, so that neither the guard's gateway query nor the next run takes
// it for its answer. Every run ends as with a device that stays silent.
TEST(LinkTimeouts, LateReplyOnTheSerialLineIsNeverTakenForALaterAnswer)
{
    SlowSim sim;
    ASSERT_TRUE(sim.start(600));
    ChildOptions options = withTimeout("0.5");
    options.environment.push_back("DUREVU_TRACE=" + sim.path("trace"));
    constexpr int Pairs = 3;
    for (int pair = 0; pair < Pairs; ++pair) {
        SCOPED_TRACE(pair);
        const ProcessResult plate = runDurevuWith({"typeplate", sim.pty(), "26.7"}, options, 10);
        EXPECT_EQ(plate.out, "026.007: No response.\n\n");
        EXPECT_EQ(plate.status, 1);
        const ProcessResult read = runDurevuWith({"read", sim.pty(), "26.7", "100h", "4"}, options, 10);
        EXPECT_EQ(read.out, "026.007: No response.\n\n");
        EXPECT_EQ(read.status, 1);
    }
    // Each late reply (30 and 24 characters and CR LF) is purged right
    // behind the timeout that gave up on it.
    const std::vector<std::string> plateRun = {
        "open " + sim.pty(), "> C21A07FFFFF007CA", "timeout after 0.5 s", "purged 32 bytes",
        "> *",               "timeout after 0.5 s", "purged 32 bytes",    "closed by durevu"};
    const std::vector<std::string> readRun = {"open " + sim.pty(), "> C21A070001000423", "timeout after 0.5 s",
                                              "purged 26 bytes", "closed by durevu"};
    const auto runs = eventsOfRuns(readFile(sim.path("trace")));
    ASSERT_EQ(runs.size(), 2u * Pairs);
    for (std::size_t run = 0; run < runs.size(); ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(runs[run], run % 2 == 0 ? plateRun : readRun);
    }
}

// A line that chatters (a blank every 50 ms, never silent) ends the exchange
// at the reply's deadline, which the trace records once; the line then
// settles for the answer timeout before the close, throwing the chatter away.
TEST(LinkTimeouts, ChatteringLineEndsAtTheDeadlineRecordedOnce)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    std::atomic<bool> done{false};
    std::thread chatter([&] {
        // From the request on, so that the quiet wait at open passes.
        struct pollfd waiting = {master, POLLIN, 0};
        if (::poll(&waiting, 1, 5000) <= 0)
            return;
        for (int i = 0; i < 100 && !done; ++i) {
            char sink[256];
            while (::poll(&waiting, 1, 0) > 0 && ::read(master, sink, sizeof sink) > 0) {
            }
            if (::write(master, " ", 1) != 1)
                break;
            std::this_thread::sleep_for(milliseconds(50));
        }
    });
    TempDir dir;
    ChildOptions options = withTimeout("0.5");
    options.environment.push_back("DUREVU_TRACE=" + dir.file("trace"));
    const ProcessResult run = runDurevuWith({"read", slave, "26.7", "100h", "4"}, options, 10);
    done = true;
    chatter.join();
    ::close(master);
    EXPECT_EQ(run.out, "026.007: No response.\n\n");
    EXPECT_EQ(run.status, 1);
    const auto runs = eventsOfRuns(readFile(dir.file("trace")));
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<std::string>& events = runs[0];
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[2], "deadline of 1.5 s passed");
    EXPECT_EQ(events[3].substr(0, 2), "< ");
    EXPECT_EQ(events[4].substr(0, 7), "purged ");
    EXPECT_EQ(events[5], "closed by durevu");
}
