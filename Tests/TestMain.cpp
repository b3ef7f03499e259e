// The program's front door, run as a real process: dispatch by name and
// alias, the missing and unknown command lines, help and version, standard
// descriptors that are closed or fail, and arguments quoted in diagnostics.
#include "CmdTestBus.h"
#include "Support/ExpectRun.h"
#include "Support/Process.h"
#include "Support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace cmdtest;

namespace {

const std::string HelpText = readFile(DUREVU_TEST_DATA "/help.txt");
const std::string VersionText = readFile(DUREVU_TEST_DATA "/version.txt");

// The fixtures hold the whole output; the check adds the entry point's
// closing empty line itself.
std::string withoutClosingLine(const std::string& text)
{
    return text.empty() ? text : text.substr(0, text.size() - 1);
}

TEST(Main, FixturesAreThere)
{
    ASSERT_FALSE(HelpText.empty());
    ASSERT_FALSE(VersionText.empty());
}

TEST(Main, NoCommandPrintsTheSingleMissingCommandLine)
{
    ProcessResult run = runDurevu({}, 20);
    EXPECT_EQ(run.out, "durevu ...? : Missing command (Use durevu help).\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
}

TEST(Main, UnknownWordsAreEchoedAsTyped)
{
    struct Case {
        std::string word;
        std::string echoed;
    };
    const std::vector<Case> cases = {
        {"gate", "gate"},          // no prefix matching
        {"versions", "versions"},  // nor extension
        {"GATE", "GATE"},          // upper case kept in the message
        {"", ""},                  // the empty word
        {"Help me", "Help me"},    // embedded blank is part of the word
        {"\xC3\xA4pp", "\xC3\xA4pp"},  // bytes above 7Fh pass unchanged
        {"--h", "--h"},            // the short and long forms do not mix
        {"---help", "---help"},
        {"--ver", "--ver"},
        {"-Vv", "-Vv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        expectRun({c.word}, "durevu: Unknown command \"" + c.echoed + "\".\n", 1);
    }
}

TEST(Main, UnknownWordIsReportedBeforeAnyParameterIsLookedAt)
{
    expectRun({"frobnicate", "COM4", "1.1"}, "durevu: Unknown command \"frobnicate\".\n", 1);
}

TEST(Main, OverlongUnknownWordIsEchoedWhole)
{
    const std::string word(100000, 'x');
    expectRun({word}, "durevu: Unknown command \"" + word + "\".\n", 1);
}

TEST(Main, EveryHelpWordInAnyCasePrintsTheUsage)
{
    for (const char* word : {"help", "?", "-help", "-?", "--help", "-h", "HELP", "Help", "-HeLp", "--HELP", "-H"}) {
        SCOPED_TRACE(word);
        expectRun({word}, withoutClosingLine(HelpText), 0);
    }
}

TEST(Main, EveryVersionWordInAnyCasePrintsTheBanner)
{
    for (const char* word : {"version", "ver", "-version", "-ver", "--version", "-V", "VERSION", "-VER", "-Version",
                             "Ver", "--Version", "-v"}) {
        SCOPED_TRACE(word);
        expectRun({word}, withoutClosingLine(VersionText), 0);
    }
}

TEST(Main, SurplusWordAfterHelpOrVersionIsTheWholeOutput)
{
    expectRun({"help", "read"}, "durevu: Unexpected parameter: \"read\".\n", 1);
    expectRun({"version", "1"}, "durevu: Unexpected parameter: \"1\".\n", 1);
    // The last word is named, whichever surplus word came first.
    expectRun({"-?", "a", "b"}, "durevu: Unexpected parameter: \"b\".\n", 1);
    expectRun({"ver", ""}, "durevu: Unexpected parameter: \"\".\n", 1);
    expectRun({"--help", "-V"}, "durevu: Unexpected parameter: \"-V\".\n", 1);
    expectRun({"-V", "--help"}, "durevu: Unexpected parameter: \"--help\".\n", 1);
}

// Each alias must reach its own handler: a missing parameter diagnostic
// echoes the command word as typed, which tells the handlers apart.
TEST(Main, EveryBusAndFirmwareAliasReachesItsHandler)
{
    struct Case {
        std::string word;
        std::string missing;
    };
    const std::vector<Case> cases = {
        {"gateway", "<interface>"}, {"GW", "<interface>"}, {"Gateway", "<interface>"},
        {"scan", "<interface>"}, {"scn", "<interface>"},
        {"typeplate", "<interface>"}, {"tp", "<interface>"},
        {"read", "<interface>"}, {"r", "<interface>"},
        {"write", "<interface>"}, {"w", "<interface>"},
        {"application", "<interface>"}, {"app", "<interface>"},
        {"programloader", "<interface>"}, {"pgm", "<interface>"},
        {"address", "<interface>"}, {"adr", "<interface>"},
        {"info", "<filename>"}, {"inf", "<filename>"},
        {"rename", "<filename>"}, {"ren", "<filename>"},
        {"upload", "<filename>"}, {"UPL", "<filename>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        expectRun({c.word}, "durevu " + c.word + "  ...? : " + c.missing + " missing.\n", 1);
    }
}

// Closed descriptors 0, 1 and 2 are the first that open() hands out: a link
// or the trace that took one would turn printed lines into bus requests or
// trace lines.
TEST(Main, ClosedStandardDescriptorsAreNeverTakenByALinkOrTheTrace)
{
    Bus bus;
    ASSERT_TRUE(bus.start(BaseBus)) << bus.error();
    struct Case {
        const char* name;
        ChildStreams streams;
        bool traced;
    };
    const std::vector<Case> cases = {
        {"output closed", {false, true, false, -1}, false},
        {"input and output closed", {true, true, false, -1}, false},
        {"all three closed", {true, true, true, -1}, false},
        {"output closed, trace set", {false, true, false, -1}, true},
    };
    for (const std::string& link : bus.interfaces()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(link + ", " + c.name);
            TempDir dir;
            const std::string trace = dir.file("trace.txt");
            ScopedEnv env("DUREVU_TRACE", c.traced ? trace : "");
            bus.clearLog();
            const ProcessResult run = runDurevu({"typeplate", link, "26.7"}, c.streams, 30);
            EXPECT_FALSE(run.timedOut);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(bus.log(), (std::vector<std::string>{readLine("1A 07", "FF FF F0", 7),
                                                           readLine("1A 07", "FF FF 00", 61)}));
            if (c.traced) {
                const std::string record = readFile(trace);
                EXPECT_NE(record.find("open " + link), std::string::npos) << record;
                EXPECT_EQ(record.find("026.007:"), std::string::npos) << record;
            }
        }
    }
}

// Standard output that fails at its first write: a device that is full, or
// a pipe whose reader has gone.
enum class Failing { Full, BrokenPipe };

// A descriptor for the child's standard output that fails as asked; the
// caller closes it.
int failingOutput(Failing kind)
{
    if (kind == Failing::Full)
        return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    ::close(ends[0]);
    return ends[1];
}

ProcessResult runWithFailingOutput(const std::vector<std::string>& words, Failing kind)
{
    const int out = failingOutput(kind);
    EXPECT_GE(out, 0);
    ChildStreams streams;
    streams.out = out;
    const ProcessResult run = runDurevu(words, streams, 30);
    ::close(out);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    return run;
}

const std::string FullLine = "durevu: Standard output: No space left on device.\n";
const std::string BrokenPipeLine = "durevu: Standard output: Broken pipe.\n";

TEST(Main, StandardOutputThatFailsEndsWithStatusOneAndOneLineOnStandardError)
{
    struct Case {
        std::vector<std::string> words;
        Failing kind;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"version"}, Failing::Full, FullLine},
        {{"help"}, Failing::BrokenPipe, BrokenPipeLine},
        // A command that fails anyway still names the failed output, once.
        {{"nonsense"}, Failing::Full, FullLine},
        {{}, Failing::BrokenPipe, BrokenPipeLine},
        {{"info", "/nonexistent/fw.hex"}, Failing::BrokenPipe, BrokenPipeLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.empty() ? std::string("(no words)") : c.words.front());
        const ProcessResult run = runWithFailingOutput(c.words, c.kind);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
    }
}

// A command that only reads stops at its next step once a line could not be
// written: the scan asks nothing after the first device it printed.
TEST(Main, CommandsThatOnlyReadStopAtTheirNextStepOnceOutputFailed)
{
    Bus bus;
    ASSERT_TRUE(bus.start(BaseBus)) << bus.error();
    const std::vector<std::string> words = {"scan", bus.tcp(), "26", "1", "13"};
    ASSERT_EQ(runDurevu(words, 30).status, 0);
    const std::vector<std::string> whole = bus.log();
    for (const Failing kind : {Failing::Full, Failing::BrokenPipe}) {
        bus.clearLog();
        const ProcessResult run = runWithFailingOutput(words, kind);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, kind == Failing::Full ? FullLine : BrokenPipeLine);
        const std::vector<std::string> asked = bus.log();
        ASSERT_FALSE(asked.empty());
        ASSERT_LT(asked.size(), whole.size());
        EXPECT_TRUE(std::equal(asked.begin(), asked.end(), whole.begin()));
        // The first device found is the gateway at 26.1; nothing beyond it is asked.
        for (const std::string& request : asked)
            EXPECT_TRUE(request == "*" || request.starts_with("C21A01")) << request;
    }
}

// Whatever became of standard output, a command that changes a device does
// all of its bus work: the same requests as with an output that works.
TEST(Main, CommandsThatChangeADeviceFinishTheirBusWorkWhenOutputFailed)
{
    const std::vector<std::vector<std::string>> commands = {
        {"application", "26.20"},
        {"programloader", "26.7"},
        {"address", "26.7", "26.8"},
        {"write", "26.7", "100h", "ui_2", "513"},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.front());
        Bus working;
        Bus failing;
        ASSERT_TRUE(working.start(BaseBus)) << working.error();
        ASSERT_TRUE(failing.start(BaseBus)) << failing.error();
        auto words = [&command](const std::string& link) {
            std::vector<std::string> all = {command.front(), link};
            all.insert(all.end(), command.begin() + 1, command.end());
            return all;
        };
        const ProcessResult normal = runDurevu(words(working.tcp()), 30);
        EXPECT_EQ(normal.status, 0);
        const ProcessResult run = runWithFailingOutput(words(failing.tcp()), Failing::Full);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, FullLine);
        EXPECT_FALSE(working.log().empty());
        EXPECT_EQ(failing.log(), working.log());
    }
}

// An argument quoted in a diagnostic must not end the line or reach the
// terminal as a control sequence: control bytes are shown as \xNN, as in
// device text; bytes from 80h up stay as they are.
TEST(Main, ControlBytesInQuotedArgumentsAreEscaped)
{
    Bus bus;
    ASSERT_TRUE(bus.start(BaseBus)) << bus.error();
    TempDir dir;
    // A link to the gateway whose name holds an escape byte.
    const std::string link = dir.file("gw\x1B[2J");
    std::filesystem::create_symlink(bus.pty(), link);
    const std::string shownLink = dir.file("gw\\x1B[2J");
    const std::string tcp = bus.tcp();
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"a\nb\x1B[2J\x7F\xC3\xA4"}, "durevu: Unknown command \"a\\x0Ab\\x1B[2J\\x7F\xC3\xA4\".\n"},
        {{"typeplate", tcp, "26.7\nfake: injected line"},
         "durevu typeplate " + tcp + " \"26.7\\x0Afake: injected line\" : Invalid value for <address>\n"},
        {{"typeplate", link}, "durevu typeplate " + shownLink + "  ...? : <address> missing.\n"},
        {{"gateway", "/nonexistent/tty\x1B]0;x\x07"},
         "durevu: Port: \"/nonexistent/tty\\x1B]0;x\\x07\": Open failure.\n"},
        {{"version", "\r"}, "durevu: Unexpected parameter: \"\\x0D\".\n"},
        {{"read", tcp, "26.7", "10\t0"},
         "durevu: Location: \"10\\x090\", missing hex marker 'h'.\n"
         "durevu read " + tcp + " 26.7 \"10\\x090\" : Invalid value for <location>\n"},
        {{"read", tcp, "26.7", "100h", "4", "ui_\n"},
         "durevu: Invalid byte width: \\x0A.\n"
         "durevu read " + tcp + " 26.7 100h 4 \"ui_\\x0A\" : Invalid value for <format>\n"},
        {{"write", tcp, "26.7", "100h", "ui_1", "1", "2\x1B"}, "durevu: Invalid value for format ui_1: \"2\\x1B\".\n"},
        {{"info", "/nonexistent/a\nb.hex"}, "durevu: File open failure: \"/nonexistent/a\\x0Ab.hex\".\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        expectRun(c.words, c.out, 1);
    }
    EXPECT_TRUE(bus.log().empty());

    // The trace's one message goes to standard error, escaped all the same.
    const std::string trace = "/nonexistent/\x01trace";
    ScopedEnv env("DUREVU_TRACE", trace);
    const ProcessResult run = runDurevu({"nonsense"}, 30);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "durevu: Unknown command \"nonsense\".\n\n");
    EXPECT_EQ(run.err, "durevu: Trace: \"/nonexistent/\\x01trace\": Open failure.\n");
}

}  // namespace
