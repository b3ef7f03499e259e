// The answer timeout a user may set for slow links: the values taken and
// refused, and what a run does with it over either link.
#include "Links/LinkTimeouts.h"
#include "Support/Process.h"
#include "Support/SimProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <vector>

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
    EXPECT_EQ(printSeconds(milliseconds(0)), "0");
}

TEST(LinkTimeouts, SecondsFromNoneToAMinuteAreReadAsTheTimeoutReadsThem)
{
    EXPECT_EQ(parseSeconds("0"), milliseconds(0));
    EXPECT_EQ(parseSeconds("0.000"), milliseconds(0));
    EXPECT_EQ(parseSeconds("0.001"), milliseconds(1));
    EXPECT_EQ(parseSeconds("60"), milliseconds(60000));
    for (const char* text : {"", "60.001", "-0", " 0", "0.0001", ".5", "1e1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseSeconds(text), std::nullopt);
    }
}

namespace {

// durevu-sim as a process, on TCP and a pseudo-terminal, answering after
// the turnaround.
class SlowSim {
public:
    // configText: the bus to play; empty for the demo bus.
    testing::AssertionResult start(int turnaroundMillis, const std::string& configText = "")
    {
        std::vector<std::string> args{"--tcp", "0", "--port-file", dir.file("port"), "--pty", pty(),
                                      "--log", dir.file("log"), "--turnaround", std::to_string(turnaroundMillis)};
        if (!configText.empty())
            args.insert(args.end(), {"--config", dir.write("bus.cfg", configText)});
        return process.start(args);
    }
    std::string tcp() const { return process.tcp(); }
    std::string pty() const { return dir.file("tty"); }
    std::string log() const { return readFile(dir.file("log")); }
    std::string path(const std::string& name) const { return dir.file(name); }

private:
    TempDir dir;
    SimProcess process;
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
        {"1\x1b[2J", "1\\x1B[2J"}, {"1,5", "1,5"},
    };
    for (const auto& [value, shown] : cases) {
        for (const std::string& interface : {sim.tcp(), sim.pty()}) {
            SCOPED_TRACE(value + " " + interface);
            const ProcessResult run = runDurevuWith({"gateway", interface}, withTimeout(value), 10);
            EXPECT_EQ(run.out, "durevu: DUREVU_TIMEOUT: \"" + shown
                                   + "\": Invalid value (seconds from 0.1 to 60, with \".\" as the decimal point).\n\n");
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

// A reply line of the trace with its digits behind the function, address
// and location cut off, so that runs compare by what answered what.
std::vector<std::string> withRepliesCut(std::vector<std::string> events)
{
    for (std::string& event : events)
        if (event.rfind("< ", 0) == 0)
            event = event.substr(0, 2 + 12);
    return events;
}

// A device that answers half a silence after the silence (each margin of
// this dance is half a silence, so a busy machine cannot reorder it), on a
// gateway that answers one request after the other: the late plate reply arrives while
// the guard's gateway query waits, is read past as a stray (it answers the
// read that just went unanswered, so it cannot make 26.7 the gateway), and
// the query's own answer, held behind it, comes after the query's own
// silence. With only a stray come, the query ends as on a refused answer
// and is asked once more, after its own late answer was let come; the run
// ends by letting the second one come too, and so does the read's run, so
// that no run takes the reply meant for another. Every run ends as with a
// device that stays silent.
TEST(LinkTimeouts, LateReplyOnTheSerialLineIsNeverTakenForALaterAnswer)
{
    SlowSim sim;
    ASSERT_TRUE(sim.start(1500));
    ChildOptions options = withTimeout("1");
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
    const std::vector<std::string> plateRun = {
        "open " + sim.pty(),  "> C21A07FFFFF007CA",      "timeout after 1 s",   "> *",
        "< C11A07FFFFF0",     "stray reply (address)",   "timeout after 1 s",   "reply refused (address)",
        "await late reply",   "< C11A01FFFFF0",          "stray reply (late)",  "> *",
        "timeout after 1 s",  "await late reply",        "< C11A01FFFFF0",      "stray reply (late)",
        "closed by durevu"};
    const std::vector<std::string> readRun = {"open " + sim.pty(), "> C21A070001000423", "timeout after 1 s",
                                              "await late reply",   "< C11A07000100",     "stray reply (late)",
                                              "closed by durevu"};
    const auto runs = eventsOfRuns(readFile(sim.path("trace")));
    ASSERT_EQ(runs.size(), 2u * Pairs);
    for (std::size_t run = 0; run < runs.size(); ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(withRepliesCut(runs[run]), run % 2 == 0 ? plateRun : readRun);
    }
}

namespace {

// The demo bus with one late rule, served with a request log and records.
class LateSim {
public:
    testing::AssertionResult start(const std::string& rules)
    {
        const std::string config = readFile(demoConfigPath()) + rules;
        return process.start({"--tcp", "0", "--port-file", dir.file("port"), "--pty", pty(), "--log",
                              dir.file("log"), "--config", dir.write("bus.cfg", config)});
    }
    std::string pty() const { return dir.file("tty"); }
    // The requests received since the last call.
    std::vector<std::string> takeLog()
    {
        std::vector<std::string> lines;
        std::istringstream all(readFile(dir.file("log")));
        std::string line;
        for (std::size_t n = 0; std::getline(all, line); ++n)
            if (n >= seen)
                lines.push_back(line);
        seen += lines.size();
        return lines;
    }
    // Runs durevu with the answer timeout of 1 s and a record. The late
    // rules of the tests below keep half a second from every edge.
    ProcessResult run(const std::vector<std::string>& words)
    {
        ChildOptions options = withTimeout("1");
        options.environment.push_back("DUREVU_REPORT=" + dir.file("record"));
        return runDurevuWith(words, options, 20);
    }
    // The link object of the latest record, as written.
    std::string lastLink() const
    {
        std::istringstream all(readFile(dir.file("record")));
        std::string line;
        std::string last;
        while (std::getline(all, line))
            last = line;
        const auto at = last.find("\"link\":{");
        return at == std::string::npos ? std::string() : last.substr(at, last.find('}', at) - at + 1);
    }

private:
    static std::string demoConfigPath() { return std::string(DUREVU_SOURCE_DIR) + "/Simulator/demo.cfg"; }
    TempDir dir;
    SimProcess process;
    std::size_t seen = 0;
};

}  // namespace

// A plate reply late by one and a half answer timeouts, and by two and a
// half: either way typeplate ends as for a silent device, the late reply is
// never taken for the gateway's answer, and the record counts the stray.
// The next run meets a quiet line and finds the real gateway.
TEST(LinkTimeouts, LatePlateReplyIsNeverTakenForTheGatewaysAnswer)
{
    struct Case {
        int lateMillis;
        std::vector<std::string> requests;  // @ stands for the gateway label read
    };
    const std::string plateRead = "C21A14FFFFF007F8";
    const std::string gatewayLabel = "C21A01FFFF003D0F";
    const std::vector<Case> cases = {
        // Behind the stray the gateway answers in time: its label is read.
        {1500, {plateRead, "*", gatewayLabel}},
        // The gateway's answer is held behind the late reply beyond the
        // query's own silence.
        {2500, {plateRead, "*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lateMillis);
        LateSim sim;
        ASSERT_TRUE(sim.start("fault late " + std::to_string(c.lateMillis)
                              + " read device 26.20 location FFFFF0 times 1\n"));
        const ProcessResult plate = sim.run({"typeplate", sim.pty(), "26.20"});
        EXPECT_EQ(plate.out, "026.020: No response.\n\n");
        EXPECT_EQ(plate.status, 1);
        EXPECT_EQ(sim.takeLog(), c.requests);
        const std::string link = sim.lastLink();
        EXPECT_NE(link.find("\"stray\":"), std::string::npos) << link;
        EXPECT_EQ(link.find("\"stray\":0"), std::string::npos) << link;
        EXPECT_NE(link.find("\"late_reply_ms\":"), std::string::npos) << link;

        const ProcessResult gateway = sim.run({"gateway", sim.pty()});
        EXPECT_EQ(gateway.out, "026.001: A90100 V2.1 B90010 \"Gateway hall 3\"\n\n");
        EXPECT_EQ(sim.takeLog(), (std::vector<std::string>{"*", gatewayLabel}));
        EXPECT_EQ(sim.lastLink().find("late_reply_ms"), std::string::npos) << sim.lastLink();
    }
}

// A write acknowledged late fails; its run lets the late acknowledgement
// come before it ends, so the next run's write to the same location, which
// is never answered, fails too instead of taking it.
TEST(LinkTimeouts, LateAcknowledgementOfOneRunIsNotTakenByTheNext)
{
    LateSim sim;
    ASSERT_TRUE(sim.start("fault late 1500 write device 26.7 location 000100 times 1\n"
                          "fault drop write device 26.7 location 000100 skip 1 times 1\n"));
    const ProcessResult first = sim.run({"write", sim.pty(), "26.7", "100h", "ui_1", "1"});
    EXPECT_EQ(first.out, "026.007: No response.\n\n");
    EXPECT_EQ(first.status, 1);
    EXPECT_NE(sim.lastLink().find("\"stray\":1"), std::string::npos) << sim.lastLink();
    EXPECT_NE(sim.lastLink().find("\"late_reply_ms\":"), std::string::npos) << sim.lastLink();
    const ProcessResult second = sim.run({"write", sim.pty(), "26.7", "100h", "ui_1", "2"});
    EXPECT_EQ(second.out, "026.007: No response.\n\n");
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(sim.takeLog(), (std::vector<std::string>{"C31A07000100010123", "C31A070001000102C1"}));
}

// A line that chatters (a blank every 50 ms, never silent) ends the exchange
// at the reply's deadline, which the trace records once; nothing waits past
// the deadline, and the close throws the chatter away.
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
    std::vector<std::string> events = runs[0];
    // A blank that arrived in the moment between the deadline and the close
    // is thrown away there, and the trace says so; nothing else comes between.
    if (events.size() == 6 && events[4].substr(0, 7) == "purged ")
        events.erase(events.begin() + 4);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[2], "deadline of 1.5 s passed");
    EXPECT_EQ(events[3].substr(0, 2), "< ");
    EXPECT_EQ(events[4], "closed by durevu");
}
