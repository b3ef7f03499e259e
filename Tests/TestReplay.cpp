// Playing a recorded session back: the trace reader and the player on their
// own, then the real programs: durevu records a session against the
// simulated bus with DUREVU_TRACE, durevu-sim --replay plays that trace, and
// the same commands run against the replay must print the same bytes and
// end with the same status, over TCP and over the pseudo-terminal alike.
#include "GatewaySim.h"
#include "Ground/Ground.h"
#include "SimReplay.h"
#include "Support/CmdTestBus.h"
#include "Support/HexFixture.h"
#include "Support/Link.h"
#include "Support/Listing.h"
#include "Support/Process.h"
#include "Support/ScopedEnv.h"
#include "Support/SimProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Then = gwsim::RecordedExchange::Then;
using Action = gwsim::detail::Reply::Action;

// ---- the trace reader and the player ----------------------------------------

// Two runs with everything the reader must tell apart: a reply with leading
// line ends and blanks, replies cut by a deadline and a timeout, a TCP link
// reopened after its timeout, a gateway that closes, requests written to a
// closed link, events it does not know, control bytes and a backslash.
const std::string TwoRuns =
    "# durevu 1.2 2026-12-17T09:30:00Z pid 11: durevu scan 127.0.0.1:5020 26 1 9\n"  // 1
    "0.100 open 127.0.0.1:5020\n"                                                    // 2
    "0.200 > *\n"                                                                    // 3
    "0.300 < \\x0D\\x0A  C11A01FFFFF007A9010021B9001015\n"                           // 4
    "0.310 purged 1 byte\n"                                                          // 5
    "0.320 > A1\n"                                                                   // 6
    "0.330 deadline of 2.0 s passed\n"                                               // 7
    "0.340 < C11A\n"                                                                 // 8
    "0.400 > A2\n"                                                                   // 9
    "3.400 timeout after 0.2 s\n"                                                    // 10
    "3.400 closed after the timeout\n"                                               // 11
    "3.500 open 127.0.0.1:5020\n"                                                    // 12
    "3.600 > A3\n"                                                                   // 13
    "3.700 closed by the gateway\n"                                                  // 14
    "3.700 < C0\n"                                                                   // 15
    "3.800 > A4\n"                                                                   // 16
    "3.900 something new happened\n"                                                 // 17
    "\n"                                                                             // 18
    "# durevu 1.2 2026-12-17T09:31:00Z pid 12: durevu gateway ./ttyX\r\n"            // 19
    "0.100 open ./ttyX\n"                                                            // 20
    "0.200 > \n"                                                                     // 21
    "1.200 timeout after 1 s\n"                                                      // 22
    "1.300 > B1\n"                                                                   // 23
    "1.400 closed on receive failure\n"                                              // 24
    "1.500 > B2\n"                                                                   // 25
    "1.600 open failed ./ttyX\n"                                                     // 26
    "1.700 > B3\n"                                                                   // 27
    "1.800 open ./ttyX\n"                                                            // 28
    "1.900 > B4\n"                                                                   // 29
    "2.000 < back\\slash\\x7F\\xZZ\n"                                                // 30
    "2.100 line lost\n"                                                              // 31
    "2.200 > B5\n";                                                                  // 32

// A failed parse is reported but does not stop the caller, which gets whatever was read; tests
// that index into the result therefore check its size first.
gwsim::Replay parsed(const std::string& text)
{
    gwsim::Replay replay;
    std::string error;
    EXPECT_TRUE(replay.parse(text, error)) << error;
    return replay;
}

TEST(ReplayTrace, TakesTheExchangesThatReachedTheGateway)
{
    const gwsim::Replay replay = parsed(TwoRuns);
    EXPECT_EQ(replay.runs().size(), 2u);
    struct Expected {
        std::size_t line;
        std::string request;
        std::string reply;
        bool lineEnd;
        Then then;
    };
    const std::vector<Expected> expected = {
        {3, "*", "\r\n  C11A01FFFFF007A9010021B9001015", true, Then::Nothing},
        {6, "A1", "C11A", false, Then::Nothing},
        {9, "A2", "", false, Then::Nothing},
        {13, "A3", "C0", false, Then::Close},
        {21, "", "", false, Then::Nothing},
        {23, "B1", "", false, Then::Reset},
        {29, "B4", "back\\slash\x7F\\xZZ", true, Then::Nothing},
    };
    // Must be fatal: the loop below indexes exchanges() by the expected count and would read past
    // the end of a shorter list.
    ASSERT_EQ(replay.exchanges().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const gwsim::RecordedExchange& got = replay.exchanges()[i];
        SCOPED_TRACE("line " + std::to_string(expected[i].line));
        EXPECT_EQ(got.line, expected[i].line);
        EXPECT_EQ(got.request, expected[i].request);
        EXPECT_EQ(got.reply, expected[i].reply);
        EXPECT_EQ(got.lineEnd, expected[i].lineEnd);
        EXPECT_EQ(got.then, expected[i].then);
    }
}

TEST(ReplayTrace, WhatIsNoTraceIsRefusedWithItsLine)
{
    const std::string header = "# durevu 1.2 2026-12-17T09:30:00Z pid 11: durevu gateway COM4\n";
    // The time alone is no event, as 12.345 shows, and 0.1 is refused where the same event at
    // 0.100 is read.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"hello\n", "line 1: neither a run's header nor a timed event."},
        {"0.100 open COM4\n", "line 1: an event before the first run's header."},
        {header + "0.1 > *\n", "line 2: neither a run's header nor a timed event."},
        {header + "12.345\n", "line 2: neither a run's header nor a timed event."},
        {"", "line 1: no run's header; this is no trace of durevu."},
        {"\n\n", "line 3: no run's header; this is no trace of durevu."},
        {"# a note\n \t\n", "line 3: no run's header; this is no trace of durevu."},
        // Cut off in transfer: the half request or reply is not played.
        {header + "0.100 open COM4\n0.200 > C21A07FF", "line 3: the last line has no line end; the trace was cut off here."},
        {header + "0.100 open COM4\n0.200 > C21A07FFFFF007\n0.300 < C11A07FFFFF007A9",
         "line 4: the last line has no line end; the trace was cut off here."},
        {header + "0.100 open COM4\n0.2", "line 3: the last line has no line end; the trace was cut off here."},
    };
    // A new Replay for each case, so that no state of a refused parse reaches the next one.
    for (const auto& [text, message] : cases) {
        gwsim::Replay replay;
        std::string error;
        EXPECT_FALSE(replay.parse(text, error)) << text;
        EXPECT_EQ(error, message) << text;
    }
}

// What an editor does to a trace: notes indented like the text around
// them, the line end after the last line dropped. A last line that is whole
// is read as if it had its line end.
TEST(ReplayTrace, ReadsWhatAnEditorLeft)
{
    // Every case starts from this header, so each must give exactly one run, notes or not.
    const std::string header = "# durevu 1.2 2026-12-17T09:30:00Z pid 11: durevu gateway COM4\n";
    const std::string request = "0.100 open COM4\n0.200 > *\n";
    // A whole reply: after address FFFFF0 its length 07 is followed by seven bytes, A9 to 10, and
    // a closing 15. That is what sets it apart from the cut replies of the test above, where fewer
    // bytes follow the 07 than it announces.
    const std::string reply = "C11A01FFFFF007A9010021B9001015";
    struct Case {
        std::string text;
        std::string lastReply;  // of the last exchange
        bool lineEnd;
    };
    // The last line of the second to the fifth case has no line end. Reply, note, signal and the
    // request * are each complete as they stand and are taken; in the fifth case the new request
    // opens a second exchange, which is why the last reply is empty there.
    const std::vector<Case> cases = {
        {header + "  # looked fine\n" + request + "\t# so did this\n0.300 < " + reply + "\n", reply, true},
        {header + request + "0.300 < " + reply, reply, true},
        {header + request + "0.300 < " + reply + "\n  # looked fine", reply, true},
        {header + request + "0.300 < " + reply + "\n0.400 ended by signal 2", reply, true},
        {header + request + "0.300 < " + reply + "\n0.400 > *", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const gwsim::Replay replay = parsed(c.text);
        ASSERT_EQ(replay.runs().size(), 1u);
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(replay.exchanges().empty());
        EXPECT_EQ(replay.exchanges().back().reply, c.lastReply);
        EXPECT_EQ(replay.exchanges().back().lineEnd, c.lineEnd);
    }
}

// Each line is put between a request and its reply, where the difference shows. If it is a header,
// a second run starts, the reply no longer belongs to the request before it, and that exchange
// keeps an empty reply. If it is a note, there is one run and the reply C11A arrives.
TEST(ReplayTrace, OnlyTheHeadersExactFormStartsARun)
{
    const std::string time = " 2026-12-17T09:30:00Z pid 11: durevu";
    // The flag says whether the line is a header. Version, time, a numeric pid, the colon and the
    // name durevu must all be in place, and a blank must part the arguments from the name.
    // Arguments may be absent, and the time may be empty as long as both blanks around it are
    // there.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"# durevu 1.2" + time + " gateway COM4", true},
        {"# durevu 1.2" + time, true},
        {"# durevu 0.9" + time + " write COM4 26.7 FFFF00h text 'Boiler room' $'a\\011b'", true},
        {"# durevu 1.2  pid 11: durevu gateway COM4", true},  // a clock that could not be read
        {"# durevu 1.2" + time + "gateway COM4", false},
        {"# durevu 1.2 2026-12-17 pid 11: durevu gateway COM4", false},
        {"# durevu 1.2 2026-12-17T09:30:00Z pid x: durevu gateway COM4", false},
        {"# durevu 1.2 2026-12-17T09:30:00Z pid 11 durevu gateway COM4", false},
        {"# durevu 1.2 2026-12-17T09:30:00Z pid 11: other gateway COM4", false},
        {"# durevu" + time, false},
        {"#durevu 1.2" + time, false},
        {"# durevu: the gateway hung here", false},
        {"#", false},
    };
    for (const auto& [line, header] : cases) {
        SCOPED_TRACE(line);
        // A note in the middle of an exchange changes nothing about it.
        const gwsim::Replay replay = parsed("# durevu 1.2" + time + " gateway COM4\n"
                                            "0.100 open COM4\n"
                                            "0.200 > *\n" +
                                            line + "\n0.300 < C11A\n");
        EXPECT_EQ(replay.runs().size(), header ? 2u : 1u);
        // One exchange either way: the reply that follows a header has no request in its run and
        // adds none.
        ASSERT_EQ(replay.exchanges().size(), 1u);
        EXPECT_EQ(replay.exchanges()[0].reply, header ? "" : "C11A");
    }
}

TEST(ReplayTrace, KnowsEachRunsHeaderAndTheSignalThatEndedIt)
{
    const gwsim::Replay replay = parsed("# durevu 0.9 2026-12-17T09:30:00Z pid 11: durevu scan COM4 26 1 9\n"
                                        "0.100 open COM4\n"
                                        "0.200 > *\n"
                                        "0.300 closed by durevu\n"
                                        "0.300 ended by signal 2\n"
                                        "# durevu 1.2 2026-12-17T09:31:00Z pid 12: durevu gateway 'COM 4'\n"
                                        "   \n");
    ASSERT_EQ(replay.runs().size(), 2u);
    const gwsim::RecordedRun& first = replay.runs()[0];
    EXPECT_EQ(first.line, 1u);
    EXPECT_EQ(first.version, "0.9");
    EXPECT_EQ(first.arguments, "scan COM4 26 1 9");
    // Zero stands for a run that no signal ended, as the second run shows; signalLine is the line
    // of the signal event itself.
    EXPECT_EQ(first.signal, 2);
    EXPECT_EQ(first.signalLine, 5u);
    EXPECT_EQ(first.lastLine, 5u);
    const gwsim::RecordedRun& second = replay.runs()[1];
    EXPECT_EQ(second.line, 6u);
    // The arguments are kept as written, with their quotes, and are not split into words.
    EXPECT_EQ(second.arguments, "gateway 'COM 4'");
    EXPECT_EQ(second.signal, 0);
    EXPECT_EQ(second.lastLine, 6u);
}

// Walks the trace of TwoRuns as a faithful client would, then sends one request too many.
// complete() must become true with the last exchange and not before, and must turn false again
// when something arrives after it.
TEST(ReplayTrace, AnswersAsRecordedInOrder)
{
    gwsim::Replay replay = parsed(TwoRuns);
    struct Step {
        std::string request;
        Action action;
        std::string text;
    };
    // The answer's action follows from reply and ending together: text with Then::Nothing is
    // Partial, no text with Then::Nothing is Silence, and Close and Reset carry over. A whole
    // reply is Partial too, with its "\r\n" already in the text; the reply to A1 has no line end,
    // so C11A is all that is sent.
    const std::vector<Step> steps = {
        {"*", Action::Partial, "\r\n  C11A01FFFFF007A9010021B9001015\r\n"},
        {"A1", Action::Partial, "C11A"},
        {"A2", Action::Silence, ""},
        {"A3", Action::Close, "C0"},
        {"", Action::Silence, ""},
        {"B1", Action::Reset, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.request);
        EXPECT_FALSE(replay.complete());
        const gwsim::detail::Reply reply = replay.answer(step.request);
        EXPECT_EQ(reply.action, step.action);
        EXPECT_EQ(reply.text, step.text);
    }
    // B4 is still due at this point, so the place is that of the next unasked request, given by
    // its line in the trace.
    EXPECT_EQ(replay.whereStopped(), "line 29: recorded request \"B4\" was not asked.");
    EXPECT_EQ(replay.answer("B4").text, "back\\slash\x7F\\xZZ\r\n");
    EXPECT_TRUE(replay.complete());
    EXPECT_FALSE(replay.diverged());
    EXPECT_EQ(replay.whereStopped(), "");

    EXPECT_EQ(replay.answer("B5").action, Action::Silence);
    EXPECT_FALSE(replay.complete());
    EXPECT_TRUE(replay.diverged());
    EXPECT_EQ(replay.divergence(), "line 32: the trace ends here, but \"B5\" arrived.");
}

// After the first mismatch each request is met with silence and the first message stays, so the
// report points at the cause and not at what followed from it.
TEST(ReplayTrace, ARequestThatDiffersLeavesTheTraceForGood)
{
    gwsim::Replay replay = parsed(TwoRuns);
    EXPECT_EQ(replay.answer("*").action, Action::Partial);
    // The tab shows that the message escapes control bytes: A, tab, 1 is reported as A\x091.
    EXPECT_EQ(replay.answer("A\t1").action, Action::Silence);
    EXPECT_TRUE(replay.diverged());
    EXPECT_EQ(replay.divergence(), "line 6: recorded request \"A1\", arrived \"A\\x091\".");
    // The recorded request itself, late, does not bring it back.
    EXPECT_EQ(replay.answer("A1").action, Action::Silence);
    EXPECT_EQ(replay.divergence(), "line 6: recorded request \"A1\", arrived \"A\\x091\".");
    EXPECT_EQ(replay.whereStopped(), replay.divergence());
    EXPECT_FALSE(replay.complete());
}

// ---- the real programs ------------------------------------------------------

void writeFile(const std::string& path, const std::string& text)
{
    // Binary, so that line ends and raw control bytes reach the trace as given; trunc, because
    // tests write over a trace that was just recorded.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Flushing here brings a write error to light before the simulator reads the file. The
    // assertion leaves this function alone; the calling test goes on.
    ASSERT_TRUE(file.flush()) << path;
}

// A run's header as this durevu writes it, with the arguments as given.
std::string runHeader(const std::string& arguments)
{
    // Uses the program's own version, since durevu-sim complains on standard error about a run of
    // another version and the hand-written traces check that stream exactly.
    return "# durevu " + std::string(ProgramVersion) + " 2026-12-17T09:30:00Z pid 11: durevu " + arguments + "\n";
}

// The gateway's answer to *, with its seven plate bytes after the length 07.
const std::string GatewayPlate = cmdtest::requestLine("C1 1A 01 FF FF F0 07 A9 01 00 21 B9 00 10");
// The request that durevu gateway sends once it has the plate: 61 bytes from FFFF00.
const std::string GatewayLabelRead = cmdtest::readLine("1A 01", "FF FF 00", 61);

std::string emptyLabelReply()
{
    // The length byte 3D is 61, the number of zero bytes the loop appends; change one and the
    // other must follow.
    std::string hex = "C1 1A 01 FF FF 00 3D";
    for (int i = 0; i < 61; ++i)
        hex += " 00";
    return cmdtest::requestLine(hex);
}
const std::string GatewayLabel = emptyLabelReply();

// durevu-sim playing a trace written by hand, over TCP on a free port.
class HandReplay {
    TempDir dir;  // first, so that it outlives the process that writes in it

public:
    // Port 0 lets the system choose a free port, so hand-written replays can run side by side, and
    // the port file tells which one it was. The extra options come last, for example --run 2.
    explicit HandReplay(const std::string& trace, const std::vector<std::string>& options = {})
    {
        std::vector<std::string> args{"--replay", dir.write("trace.txt", trace), "--tcp", "0", "--port-file",
                                      dir.file("port")};
        args.insert(args.end(), options.begin(), options.end());
        sim = std::make_unique<SimProcess>();
        // The result is kept for the test to assert on, because a constructor cannot use the fatal
        // assertions itself.
        started = sim->start(args);
    }
    // To be asserted before interface() is used: without a started simulator there is no port to
    // connect to.
    const testing::AssertionResult& ready() const { return started; }
    std::string interface() const { return sim->tcp(); }

    // Public, because the tests stop the process themselves and then read its status, errors and
    // output.
    std::unique_ptr<SimProcess> sim;

private:
    testing::AssertionResult started = testing::AssertionFailure();
};

// A session: commands run one after the other against one bus, "LINK"
// standing for the interface and "FIRMWARE" for a HEX file.
struct Session {
    // Becomes part of a test name, so letters and digits without blanks. Sessions built inside a
    // test leave it empty.
    std::string name;
    // The simulated bus as configuration text, parsed by Stage::record().
    std::string bus;
    std::vector<std::vector<std::string>> commands;
    // What the trace must show over TCP and over the pseudo-terminal, so
    // that the fault is known to have struck: texts within its events, and
    // Reopened for a link that was opened again within a command.
    std::vector<std::string> tcpEvidence = {};
    // Kept apart from the TCP texts because the same fault can look different: when the gateway
    // closes during a scan, TCP logs the close, while the pseudo-terminal logs a timeout.
    std::vector<std::string> ptyEvidence = {};
};

// A marker, not a text to look for. The test compares it first and counts the open events instead
// of searching the trace for it.
const std::string Reopened = "(reopened)";

std::string firmwareText()
{
    using namespace hexfixture;
    // Seven plate bytes, which marked() brings to 14: 20 + 14 + 52 = 86, and 34 is the offset at
    // which the last part starts. The lost-segment session drops the write at 40h, which is 64, so
    // it strikes the second segment, behind the plate at 20 to 33.
    const Bytes v11 = {0xA9, 0x01, 0x70, 0x11, 0xB9, 0x00, 0x60};
    // 86 bytes: two segments, the plate inside the first.
    return hexText({{0, concat({counting(20), marked(v11), counting(52, 34)})}});
}

// What one run printed and how it ended.
struct Outcome {
    std::string out;
    // Not 0, so that an outcome nobody filled in cannot pass for a successful run.
    int status = -1;
    // Compares output and status together, which lets a whole session's outcomes be compared as
    // one vector.
    bool operator==(const Outcome&) const = default;
};

// GoogleTest prints a failed comparison through this operator. It must stay in the namespace of
// Outcome to be found.
std::ostream& operator<<(std::ostream& stream, const Outcome& outcome)
{
    return stream << "status " << outcome.status << ", output:\n" << outcome.out;
}

// Where a session is recorded and replayed: the same TCP port and the same
// pseudo-terminal link both times, so that even the interface names that
// durevu prints agree byte for byte.
class Stage {
public:
    // The firmware is written for each stage, whether the session uploads or not, so that the word
    // FIRMWARE can be replaced in any command.
    explicit Stage(Link kind) : link(kind) { dir.write("fw.hex", firmwareText()); }

    // record() writes here and replay() reads from here; a test that edits the trace does so
    // between the two.
    std::string trace() const { return dir.file("trace.txt"); }
    std::string ptyLink() const { return dir.file("gateway"); }
    std::string interface() const
    {
        // Over TCP this is meaningful after record() has set the port; before that the port is 0.
        return link == Link::Tcp ? "127.0.0.1:" + std::to_string(port) : ptyLink();
    }

    // Runs the commands with the trace on, against the simulated bus.
    std::vector<Outcome> record(const Session& session)
    {
        // The bus runs inside the test process here, while the replay is a process of its own.
        // Both links are opened whatever the stage's kind, since replay() offers both again and
        // needs the port as well as the link.
        gwsim::Config config;
        std::string error;
        EXPECT_TRUE(gwsim::parseConfig(session.bus, config, error)) << error;
        gwsim::Simulator sim(config);
        EXPECT_TRUE(sim.listenTcp(0, error)) << error;
        EXPECT_TRUE(sim.openPty(ptyLink(), error)) << error;
        // Port 0 above left the choice to the system. The number is kept because the replay must
        // listen on the same one for the printed interface names to agree.
        port = sim.tcpPort();
        sim.start();
        // Set for the length of this function, so later calls of runAll() do not add to the trace.
        // The simulator is local as well and is gone by the time replay() asks for its port and
        // link.
        ScopedEnv env("DUREVU_TRACE", trace());
        return runAll(session);
    }

    // Runs the commands again, without the trace, against whatever serves.
    std::vector<Outcome> runAll(const Session& session) const
    {
        std::vector<Outcome> outcomes;
        // Copied on purpose: the placeholders are replaced in the copy, and the session stays as
        // it was for the second pass.
        for (std::vector<std::string> words : session.commands) {
            for (std::string& word : words) {
                // A whole word is compared, so LINK inside a longer argument is left alone.
                if (word == "LINK") word = interface();
                if (word == "FIRMWARE") word = dir.file("fw.hex");
            }
            const ProcessResult run = runDurevu(words, 60);
            EXPECT_FALSE(run.timedOut);
            // Checked here because an Outcome holds only output and status; a message on standard
            // error would otherwise pass unseen, also for commands that are meant to fail.
            EXPECT_EQ(run.err, "");
            outcomes.push_back({run.out, run.status});
        }
        return outcomes;
    }

    // durevu-sim playing the trace on the port and link of the recording.
    std::unique_ptr<SimProcess> replay() const
    {
        auto sim = std::make_unique<SimProcess>();
        // Needs record() to have run: it supplies the trace and the port. The start is checked but
        // not fatal, so the caller gets the process object in any case.
        EXPECT_TRUE(sim->start({"--replay", trace(), "--tcp", std::to_string(port), "--port-file", dir.file("port"),
                                "--pty", ptyLink()}));
        return sim;
    }

private:
    Link link;
    // Holds the trace, the firmware, the port file and the pseudo-terminal link. Tests declare the
    // Stage before the SimProcess, so that the process is destroyed first and the directory after
    // it.
    TempDir dir;
    std::uint16_t port = 0;
};

// Puts "absent silent" in place of the first line of BaseBus, whatever that line says. If the
// lines of BaseBus are reordered, this drops another setting.
const std::string SilentBus = "absent silent\n" + cmdtest::BaseBus.substr(cmdtest::BaseBus.find('\n') + 1);

// Each entry runs over both links. The faults strike once ("times 1"), so that a command can
// recover: the lost upload segment at 40h is sent again, after a reopened link over TCP and
// without one being required over the pseudo-terminal. The evidence of ReplyCutShort ends in the
// middle of a byte, a lone A after the length 07.
const std::vector<Session> Sessions = {
    {"Gateway", cmdtest::BaseBus, {{"gateway", "LINK"}}},
    {"Scan", cmdtest::BaseBus, {{"scan", "LINK", "26", "5", "13"}}},
    {"TypePlate", cmdtest::BaseBus, {{"typeplate", "LINK", "26.12"}}},
    {"Read", cmdtest::BaseBus, {{"read", "LINK", "26.7", "FFFF00h", "61", "text"}}},
    // The header quotes the argument with the blank; the replay still reads it as one.
    {"WriteTextWithABlank", cmdtest::BaseBus,
     {{"write", "LINK", "26.7", "FFFF00h", "text", "Boiler room"}, {"read", "LINK", "26.7", "FFFF00h", "12", "text"}}},
    {"WriteThenRead", cmdtest::BaseBus,
     {{"write", "LINK", "26.7", "100h", "si_2", "-2", "300"}, {"read", "LINK", "26.7", "100h", "4", "hex_2"}}},
    {"Application", cmdtest::BaseBus, {{"application", "LINK", "26.20"}}},
    {"ProgramLoader", cmdtest::BaseBus, {{"programloader", "LINK", "26.7"}}},
    {"Address", cmdtest::BaseBus, {{"address", "LINK", "26.12", "26.40"}, {"typeplate", "LINK", "26.40"}}},
    {"Upload", cmdtest::BaseBus, {{"upload", "FIRMWARE", "LINK", "26.7"}}},
    {"RefusalsThatEndInFailure", cmdtest::BaseBus,
     {{"typeplate", "LINK", "26.99"}, {"read", "LINK", "26.33", "100h", "2"}, {"address", "LINK", "26.7", "26.12"}}},
    // The faulty ones wait the links' real timeouts.
    {"SilentDevice", SilentBus, {{"typeplate", "LINK", "26.99"}}, {"timeout"}, {"timeout"}},
    {"UploadRepeatsALostSegment", cmdtest::BaseBus + "fault drop write device 26.7 location 000040 times 1\n",
     {{"upload", "FIRMWARE", "LINK", "26.7"}}, {"timeout", Reopened}, {"timeout"}},
    {"ReplyCutShort", cmdtest::BaseBus + "fault stall read device 26.7 times 1\n",
     {{"read", "LINK", "26.7", "FFFFF0h", "7", "hex_1"}}, {"timeout", "< C11A07FFFFF007A\n"}, {"timeout", "< C11A07FFFFF007A\n"}},
    {"GatewayClosesInAScan", cmdtest::BaseBus + "fault close read device 26.9 times 1\n",
     {{"scan", "LINK", "26", "6", "12"}}, {"closed by the gateway"}, {"timeout"}},
};

// Names instead of bytes in the test list.
void PrintTo(const Session& session, std::ostream* stream) { *stream << session.name; }

class ReplaySession : public testing::TestWithParam<std::tuple<Session, Link>> {};

// Records, proves from the trace that the session did what it is meant to do, then replays.
// Without the middle part, a fault that never struck would give two equal runs and a test that
// says nothing.
TEST_P(ReplaySession, PrintsAndEndsAsRecorded)
{
    const auto& [session, link] = GetParam();
    Stage stage(link);
    const std::vector<Outcome> recorded = stage.record(session);
    const std::string trace = readFile(stage.trace());
    // Every command went to the bus, so that there is something to replay.
    std::size_t runsWithRequests = 0;
    // Starts as true, so a request counts only after a header has reset it, and further requests
    // of the same run do not count again. An upload with many requests adds one, like a single
    // plate read.
    bool requested = true;
    for (const std::string& line : linesOf(trace)) {
        if (line.starts_with("# ")) {
            requested = false;
        } else if (!requested && line.find(" > ") != std::string::npos) {
            requested = true;
            ++runsWithRequests;
        }
    }
    ASSERT_EQ(runsWithRequests, session.commands.size()) << trace;
    // A command normally opens its link once, so more opens than commands mean that a link was
    // opened again. For the one upload command that takes at least two.
    std::size_t opens = 0;
    for (const std::string& line : linesOf(trace))
        opens += line.find(" open ") != std::string::npos ? 1 : 0;
    for (const std::string& evidence : link == Link::Tcp ? session.tcpEvidence : session.ptyEvidence) {
        if (evidence == Reopened)
            EXPECT_GT(opens, session.commands.size()) << trace;
        else
            EXPECT_NE(trace.find(evidence), std::string::npos) << evidence << "\n" << trace;
    }

    // Started after record() has returned, when the port and the link are free again.
    std::unique_ptr<SimProcess> sim = stage.replay();
    const std::vector<Outcome> replayed = stage.runAll(session);
    // The process must be stopped before its status and streams are judged. Status 0 says the
    // trace was played to its end; a divergence or an unasked request gives 3.
    EXPECT_EQ(sim->stop(), 0) << sim->errors() << trace;
    EXPECT_EQ(sim->errors(), "");
    EXPECT_EQ(replayed, recorded) << trace;
    EXPECT_NE(sim->output().find("durevu-sim: Replay complete: every recorded request was asked in order.\n"),
              std::string::npos)
        << sim->output();
}

std::string sessionName(const testing::TestParamInfo<std::tuple<Session, Link>>& info)
{
    // GoogleTest wants unique names of letters, digits and underscores. The link's name is needed
    // because each session appears once per link.
    return std::get<0>(info.param).name + "Over" + linkName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, ReplaySession,
                         testing::Combine(testing::ValuesIn(Sessions), testing::Values(Link::Tcp, Link::Pty)),
                         sessionName);

TEST(ReplayProcess, ATraceThatCannotBePlayedEndsTheStartWithStatus2)
{
    TempDir dir;
    const std::string header = runHeader("gateway COM4");
    const std::string notATrace = dir.write("notes.txt", header + "looked fine\n");
    const std::string cutOff = dir.write("cut.txt", header + "0.100 open COM4\n0.200 > C21A07FFFF");
    // Two headers without events are a valid trace, which leaves the run number as the only thing
    // to complain about.
    const std::string twoRuns = dir.write("two.txt", header + header);
    const std::string missing = dir.file("missing.txt");
    const std::string hint = "durevu-sim: Use durevu-sim --help for the usage.\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    // What is wrong with the trace goes to standard error, with the replay's
    // other complaints; what is wrong with the command line stays with the
    // usage hint on standard output.
    const std::vector<Case> cases = {
        {{"--replay", notATrace}, "",
         "durevu-sim: Trace \"" + notATrace + "\", line 2: neither a run's header nor a timed event.\n"},
        {{"--replay", cutOff}, "",
         "durevu-sim: Trace \"" + cutOff + "\", line 3: the last line has no line end; the trace was cut off here.\n"},
        {{"--replay", missing}, "", "durevu-sim: Cannot read the trace \"" + missing + "\".\n"},
        {{"--replay", twoRuns, "--run", "3"}, "",
         "durevu-sim: Trace \"" + twoRuns + "\" holds 2 run(s); there is no run 3.\n"},
        {{"--replay", twoRuns, "--run", "0"}, "",
         "durevu-sim: Trace \"" + twoRuns + "\" holds 2 run(s); there is no run 0.\n"},
        {{"--replay", twoRuns, "--run", "first"}, "durevu-sim: \"first\" is no run number (1 or more).\n" + hint, ""},
        {{"--run", "1"}, "durevu-sim: Option --run needs --replay.\n" + hint, ""},
        {{"--replay", notATrace, "--config", notATrace},
         "durevu-sim: Options --replay and --config do not go together: a replay plays the trace's gateway.\n" + hint,
         ""},
        {{"--replay"}, "durevu-sim: Option --replay needs a value.\n" + hint, ""},
    };
    // Both streams are compared in full, so a message on the wrong one fails twice. Run 0 is a
    // number and is looked up in the trace, while "first" is a usage error. With --replay and
    // --config together the clash is reported although the trace is unreadable as one, so the
    // options are checked first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out + c.err);
        const ProcessResult run = runSim(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// A technician's notes and blank lines, wherever they stand, leave the
// recorded runs as they were.
TEST(ReplayProcess, AnAnnotatedTraceIsPlayedWhole)
{
    Stage stage(Link::Tcp);
    const Session twoRuns = {"", cmdtest::BaseBus, {{"typeplate", "LINK", "26.7"}, {"gateway", "LINK"}}};
    const std::vector<Outcome> recorded = stage.record(twoRuns);
    // A note and an empty line before the first header: neither counts as an event outside a run.
    std::string annotated = "# Boiler room, Tuesday: the kitchen's plate looked wrong\n\n";
    std::size_t requests = 0;
    for (const std::string& line : linesOf(readFile(stage.trace()))) {
        annotated += line + "\n";
        if (line.find(" > ") != std::string::npos) {
            ++requests;
            // Placed between each request and its reply, where a wrongly read line would do most
            // harm. The last note begins like a header but has no version, so it must not start a
            // run.
            annotated += "#\n \t \n# durevu: is this the request that failed?\n";
        }
    }
    // Makes sure the notes went in at several places, not just around the first request of each
    // run.
    ASSERT_GT(requests, 2u);
    writeFile(stage.trace(), annotated);

    std::unique_ptr<SimProcess> sim = stage.replay();
    EXPECT_EQ(stage.runAll(twoRuns), recorded) << annotated;
    EXPECT_EQ(sim->stop(), 0) << sim->errors() << annotated;
    EXPECT_EQ(sim->errors(), "");
    // The number counted in the trace as recorded: the notes have neither added nor hidden a
    // request or a run.
    EXPECT_NE(sim->output().find("durevu-sim: Replaying " + std::to_string(requests) + " request(s) of 2 run(s)"),
              std::string::npos)
        << sim->output();
}

TEST(ReplayProcess, ARunOfAnotherVersionIsNamedAndPlayed)
{
    Stage stage(Link::Pty);
    const Session gateway = {"", cmdtest::BaseBus, {{"gateway", "LINK"}}};
    const std::vector<Outcome> recorded = stage.record(gateway);
    std::string trace = readFile(stage.trace());
    const std::string ours = "# durevu " + std::string(ProgramVersion) + " ";
    // Fatal, since the next step cuts this prefix off by its length and would otherwise damage the
    // header.
    ASSERT_TRUE(trace.starts_with(ours)) << trace;
    writeFile(stage.trace(), "# durevu 0.9 " + trace.substr(ours.size()));

    std::unique_ptr<SimProcess> sim = stage.replay();
    EXPECT_EQ(stage.runAll(gateway), recorded);
    EXPECT_EQ(sim->stop(), 0) << sim->errors();
    // The version is a remark, not a failure: it stands on standard error while the status above
    // stays 0.
    EXPECT_EQ(sim->errors(), "durevu-sim: Trace \"" + stage.trace() + "\", line 1: a run of durevu 0.9, replayed as one of durevu " +
                                 ProgramVersion + ".\n");
}

// The first run was ended by SIGTERM after the gateway's answer; the second
// is a whole gateway call.
const std::string InterruptedThenWhole = runHeader("gateway 10.0.0.9:4001") +  // 1
                                         "0.100 open 10.0.0.9:4001\n"           // 2
                                         "0.200 > *\n"                          // 3
                                         "0.300 < " + GatewayPlate + "\n"       // 4
                                         "0.310 closed by durevu\n"             // 5
                                         "0.310 ended by signal 15\n" +         // 6
                                         runHeader("gateway 10.0.0.9:4001") +   // 7
                                         "0.100 open 10.0.0.9:4001\n"           // 8
                                         "0.200 > *\n"                          // 9
                                         "0.300 < " + GatewayPlate + "\n"       // 10
                                         "0.400 > " + GatewayLabelRead + "\n"   // 11
                                         "0.500 < " + GatewayLabel + "\n";      // 12

TEST(ReplayProcess, ALabRunThatGoesPastARecordedSignalIsADivergence)
{
    const std::string past = "Replay left the trace at line 6: the recorded run ended here by signal 15, but \"" +
                             GatewayLabelRead + "\" arrived.";
    struct Case {
        std::vector<std::string> options;
        std::string announced;
        std::string err;
        int status;
    };
    // durevu gateway asks for * and then for the label. Run 1 holds only the first, so the second
    // goes past its signal, whether run 2 follows or not: 1 + 2 = 3 requests are announced for the
    // whole trace, and the result is the same as for run 1 alone. Run 2 holds both and ends with
    // 0.
    const std::vector<Case> cases = {
        {{}, "Replaying 3 request(s) of 2 run(s)", past, 3},
        {{"--run", "1"}, "Replaying 1 request(s) of run 1 of 2", past, 3},
        {{"--run", "2"}, "Replaying 2 request(s) of run 2 of 2", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        HandReplay replay(InterruptedThenWhole, c.options);
        ASSERT_TRUE(replay.ready());
        const ProcessResult run = runDurevu({"gateway", replay.interface()}, 30);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(replay.sim->stop(), c.status);
        EXPECT_EQ(replay.sim->errors(), c.err.empty() ? "" : "durevu-sim: " + c.err + "\n");
        EXPECT_NE(replay.sim->output().find(c.announced), std::string::npos) << replay.sim->output();
    }
}

// The divergence message writes the bytes as the trace does: DEL as a
// control byte, a byte from 80h (part of a UTF-8 sequence) as it is.
TEST(ReplayProcess, TheDivergenceMessageEscapesDelAndKeepsHighBytes)
{
    // The request holds DEL twice, once escaped and once as a raw byte. Both are read as the same
    // byte, and the message writes both as \x7F, while 80 and the pair C3 BC come out unchanged.
    HandReplay replay(runHeader("gateway 10.0.0.9:4001") + "0.100 open 10.0.0.9:4001\n"
                                                           "0.200 > *\\x7F\x80\xC3\xBC\x7F\n");
    ASSERT_TRUE(replay.ready());
    // What durevu prints is of no interest here; it only has to send its *, which is not the
    // recorded request.
    runDurevu({"gateway", replay.interface()}, 30);
    EXPECT_EQ(replay.sim->stop(), 3);
    EXPECT_EQ(replay.sim->errors(),
              "durevu-sim: Replay left the trace at line 3: recorded request \"*\\x7F\x80\xC3\xBC\\x7F\", arrived \"*\".\n");
}

TEST(ReplayProcess, HelpDescribesTheReplayAndItsStatus)
{
    const ProcessResult help = runSim({"--help"});
    EXPECT_EQ(help.status, 0);
    // The last text spans a line break, so wrapping the help differently fails this test even with
    // the same words.
    for (const char* text : {"durevu-sim --replay TRACE [--run N] [--tcp PORT] [--pty LINK]", "  --replay TRACE    play back",
                             "  --run N           play only the N-th run",
                             "with --replay 3 when a request left the\ntrace"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
}

TEST(ReplayProcess, AnotherCommandDivergesAndTheSimulatorSaysWhere)
{
    Stage stage(Link::Pty);
    const Session typeplate = {"", cmdtest::BaseBus, {{"typeplate", "LINK", "26.7"}}};
    stage.record(typeplate);
    // The header, the open, then the plate read that the trace expects.
    const std::string expected = cmdtest::readLine("1A 07", "FF FF F0", 7);
    // Address 100h is 00 01 00 in the request, followed by the count 4; the recorded plate read
    // asks for 7 bytes at FFFFF0.
    const std::string arrived = cmdtest::readLine("1A 07", "00 01 00", 4);

    std::unique_ptr<SimProcess> sim = stage.replay();
    const Session read = {"", cmdtest::BaseBus, {{"read", "LINK", "26.7", "100h", "4"}}};
    // The replay stays silent after a divergence, so durevu sees a device that does not respond
    // and ends with 1. The reason is found on the simulator's side alone.
    EXPECT_EQ(stage.runAll(read), (std::vector<Outcome>{{"026.007: No response.\n\n", 1}}));
    EXPECT_EQ(sim->stop(), 3);
    EXPECT_EQ(sim->errors(), "durevu-sim: Replay left the trace at line 3: recorded request \"" + expected +
                                 "\", arrived \"" + arrived + "\".\n");
}

TEST(ReplayProcess, StoppedBeforeTheEndSaysWhichRequestWasNotAsked)
{
    Stage stage(Link::Tcp);
    const Session twoRuns = {"", cmdtest::BaseBus, {{"gateway", "LINK"}, {"typeplate", "LINK", "26.7"}}};
    const std::vector<Outcome> recorded = stage.record(twoRuns);

    std::unique_ptr<SimProcess> sim = stage.replay();
    const Session first = {"", cmdtest::BaseBus, {twoRuns.commands[0]}};
    EXPECT_EQ(stage.runAll(first), std::vector<Outcome>{recorded[0]});
    // The same status as for a divergence, although each request that arrived did match: a trace
    // played in part is no success.
    EXPECT_EQ(sim->stop(), 3);
    // The first request of the second run is where it stopped.
    const std::vector<std::string> lines = linesOf(readFile(stage.trace()));
    // Finds the expected place from the trace itself, so the test does not depend on how many
    // requests a gateway call makes.
    std::size_t requests = 0;
    std::size_t headers = 0;
    std::size_t stopLine = 0;
    std::string stopRequest;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        headers += lines[i].starts_with("# ") ? 1 : 0;
        const std::size_t marker = lines[i].find(" > ");
        if (marker == std::string::npos)
            continue;
        ++requests;
        // The first request after the second header; stopLine is 0 until it is found, which no
        // real line number can be.
        if (headers == 2 && stopLine == 0) {
            // The message counts lines from 1, the index from 0.
            stopLine = i + 1;
            // Skips the three characters of " > ", leaving the request as the trace writes it.
            stopRequest = lines[i].substr(marker + 3);
        }
    }
    ASSERT_NE(stopLine, 0u) << readFile(stage.trace());
    EXPECT_EQ(sim->errors(), "durevu-sim: Replay stopped before the end of the trace, at line " +
                                 std::to_string(stopLine) + ": recorded request \"" + stopRequest +
                                 "\" was not asked.\n");
    EXPECT_NE(sim->output().find("durevu-sim: Replaying " + std::to_string(requests) + " request(s) of 2 run(s) from \"" +
                                 stage.trace() + "\".\n"),
              std::string::npos)
        << sim->output();
}

TEST(ReplayProcess, AConnectionThatEndedIsEndedTheSameWay)
{
    // Written by hand: the simulated bus has no fault that breaks a
    // connection, and a real gateway's reset is what this is about.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"closed on receive failure", "durevu: Socket receive failure.\n"},
        {"closed by the gateway", "durevu: Connection closed by server.\n"},
    };
    for (const auto& [event, message] : cases) {
        SCOPED_TRACE(event);
        TempDir dir;
        const std::string trace = dir.write("trace.txt", "# durevu 1.2 2026-12-17T09:30:00Z pid 1: durevu gateway 10.0.0.9:4001\n"
                                                         "0.100 open 10.0.0.9:4001\n"
                                                         "0.200 > *\n"
                                                         "0.300 " + event + "\n"
                                                         "0.300 < C11A\n");
        SimProcess sim;
        ASSERT_TRUE(sim.start({"--replay", trace, "--tcp", "0", "--port-file", dir.file("port")}));
        const std::string interface = sim.tcp();
        // The two endings must stay distinguishable for durevu: each gives its own first line,
        // followed by the same failure of the command.
        expectRun({"gateway", interface}, message + "durevu: No response from gateway at " + interface + ".\n", 1);
        // The only recorded request was asked, so the replay is complete even though durevu itself
        // ended with 1.
        EXPECT_EQ(sim.stop(), 0) << sim.errors();
    }
}

TEST(ReplayProcess, TheRecordedInterfaceDoesNotMatter)
{
    // replay() serves both links whatever was recorded, which is what makes the change of link
    // below possible.
    Stage tcp(Link::Tcp);
    const Session scan = {"", cmdtest::BaseBus, {{"scan", "LINK", "26", "6", "8"}}};
    const std::vector<Outcome> recorded = tcp.record(scan);
    std::unique_ptr<SimProcess> sim = tcp.replay();
    // The same trace, asked over the pseudo-terminal instead.
    const ProcessResult run = runDurevu({"scan", tcp.ptyLink(), "26", "6", "8"}, 30);
    // Works with a command whose output does not name the interface; the failure message of
    // gateway, for one, does.
    EXPECT_EQ((Outcome{run.out, run.status}), recorded[0]);
    EXPECT_EQ(sim->stop(), 0) << sim->errors();
}

}  // namespace
