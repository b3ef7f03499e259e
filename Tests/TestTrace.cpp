// The trace of the wire: the record module on its own, and the real program
// against the simulated gateway with DUREVU_TRACE set, over TCP and over the
// pseudo-terminal, with what it prints compared to a run without the trace.
#include "Support/Listing.h"
#include "Support/ScopedEnv.h"
#include "Support/CmdTestBus.h"
#include "Support/HexFixture.h"
#include "Ground/Trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cmdtest;

namespace {

const std::regex HeaderPattern(
    R"(# durevu 1\.2 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ pid \d+: durevu (.*))");
const std::regex EventPattern(R"((\d+)\.(\d{3}) (.+))");

// A trace taken apart: the arguments in its header and its events without
// their times. Checks the form of every line, and that the times of the
// events never go backwards.
struct Record {
    std::string arguments;
    std::vector<std::string> events;
    std::vector<double> millis;
};

Record parseRecord(const std::string& text)
{
    Record record;
    const std::vector<std::string> lines = linesOf(text);
    EXPECT_FALSE(lines.empty());
    if (lines.empty())
        return record;
    std::smatch match;
    EXPECT_TRUE(std::regex_match(lines[0], match, HeaderPattern)) << lines[0];
    if (match.size() > 1)
        record.arguments = match[1];
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], match, EventPattern)) << lines[i];
        if (match.size() < 4)
            continue;
        record.millis.push_back(std::stod(match[1].str() + "." + match[2].str()));
        record.events.push_back(match[3]);
        if (record.millis.size() > 1) {
            EXPECT_GE(record.millis.back(), record.millis[record.millis.size() - 2]) << lines[i];
        }
    }
    return record;
}

// Runs durevu with the trace in a fresh file; the trace's text.
std::string tracedRun(const std::vector<std::string>& words, const std::string& out, int status,
                      double timeoutSeconds = 30)
{
    TempDir dir;
    const std::string file = dir.file("trace.txt");
    ScopedEnv env(Trace::Variable, file);
    expectRun(words, out, status, timeoutSeconds);
    return readFile(file);
}

const std::string PlateRead = readLine("1A 07", "FF FF F0", 7);
const std::string KitchenPlate = requestLine("C1 1A 07 FF FF F0 07 A9 01 70 10 B9 00 60");
const std::string GatewayPlate = requestLine("C1 1A 01 FF FF F0 07 A9 01 00 21 B9 00 10");

std::string labelReply(const std::string& address, const std::string& label)
{
    std::string hex = "C1 " + address + " FF FF 00 3D";
    for (std::size_t i = 0; i < 61; ++i) {
        const auto byte = static_cast<unsigned char>(i < label.size() ? label[i] : 0);
        hex += " " + hex2(byte);
    }
    return requestLine(hex);
}

// The trace is out of band: its one complaint goes to standard error, and
// standard output holds what the command printed, as without the trace.
void expectTraceOpenFailure(const std::vector<std::string>& words, const std::string& file, const std::string& out)
{
    const ProcessResult run = runDurevu(words, 10);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, out + "\n");
    EXPECT_EQ(run.err, "durevu: Trace: \"" + file + "\": Open failure.\n");
}

}  // namespace

TEST(Trace, RecordsHeaderAndTimedEventsAndAppends)
{
    TempDir dir;
    const std::string file = dir.file("trace.txt");
    Trace::event("before any start");
    ASSERT_TRUE(Trace::start(file, "durevu", "1.2", {"read", "a b"}));
    EXPECT_TRUE(Trace::active());
    Trace::event("open COM4");
    Trace::stop();
    EXPECT_FALSE(Trace::active());
    Trace::event("after the stop");
    ASSERT_TRUE(Trace::start(file, "durevu", "1.2", {"version"}));
    Trace::stop();

    const std::vector<std::string> lines = linesOf(readFile(file));
    ASSERT_EQ(lines.size(), 3u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, HeaderPattern)) << lines[0];
    EXPECT_EQ(match[1], "read 'a b'");
    EXPECT_TRUE(std::regex_match(lines[1], match, EventPattern)) << lines[1];
    EXPECT_EQ(match[3], "open COM4");
    ASSERT_TRUE(std::regex_match(lines[2], match, HeaderPattern)) << lines[2];
    EXPECT_EQ(match[1], "version");
}

// Each argument in the header as a shell needs it to read the same bytes
// back, so that the command can be pasted and run again, and the header
// stays one line whatever bytes the arguments hold.
TEST(Trace, HeaderQuotesEachArgumentAsAShellReadsIt)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"26.7", "26.7"},
        {"FFFF00h", "FFFF00h"},
        {"127.0.0.1:5020", "127.0.0.1:5020"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"si_2", "si_2"},
        {"-2", "-2"},
        {"Boiler room", "'Boiler room'"},
        {"", "''"},
        {"it's", "'it'\\''s'"},
        {"\"quoted\"", "'\"quoted\"'"},
        {"$HOME;rm *", "'$HOME;rm *'"},
        {"B\xC3\xBCro", "'B\xC3\xBCro'"},
        {"x\ty", "$'x\\011y'"},
        {"two\nlines", "$'two\\012lines'"},
        {"\x1B[2J\x7F", "$'\\033[2J\\177'"},
        {"it's\\\n", "$'it\\'s\\\\\\012'"},
        {"\t1", "$'\\0111'"},
    };
    TempDir dir;
    const std::string file = dir.file("trace.txt");
    std::vector<std::string> arguments;
    std::string expected;
    for (const auto& [argument, word] : cases) {
        arguments.push_back(argument);
        expected += " " + word;
    }
    {
        ScopedEnv env(Trace::Variable, file);
        runDurevu(arguments, 30);
    }
    const std::vector<std::string> lines = linesOf(readFile(file));
    ASSERT_EQ(lines.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, HeaderPattern)) << lines[0];
    EXPECT_EQ(" " + match[1].str(), expected);

    // A shell reads the very arguments back.
    const ProcessResult shell = runProcess({"/bin/bash", "--posix", "-c", "printf '%s\\0' " + match[1].str()}, 10);
    std::string given;
    for (const std::string& argument : arguments)
        given += argument + '\0';
    EXPECT_EQ(shell.out, given);
}

TEST(Trace, FileThatCannotBeOpenedIsRefused)
{
    EXPECT_FALSE(Trace::start("/nonexistent/dir/trace.txt", "durevu", "1.2", {}));
    EXPECT_FALSE(Trace::active());
}

TEST(Trace, GatewayCallOverEitherLink)
{
    Bus bus;
    ASSERT_TRUE(bus.start(BaseBus)) << bus.error();
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        const Record record = parseRecord(tracedRun({"gateway", link}, GatewayLine, 0));
        EXPECT_EQ(record.arguments, "gateway " + link);
        // Each reply's line end is taken with it, so nothing stale is left
        // to purge: no purge line between these exchanges.
        EXPECT_EQ(record.events,
                  (std::vector<std::string>{"open " + link, "> *", "< " + GatewayPlate,
                                            "> " + readLine("1A 01", "FF FF 00", 61),
                                            "< " + labelReply("1A 01", "Gateway hall 3"),
                                            "closed by durevu"}));
    }
}

TEST(Trace, LinkThatCannotBeOpenedIsRecordedAsSuch)
{
    TempDir dir;
    const std::string missing = dir.file("ttyUSB9");
    const std::vector<std::string> links = {missing, "127.0.0.1:1"};
    for (const std::string& link : links) {
        SCOPED_TRACE(link);
        const std::string out = link == missing ? "durevu: Port: \"" + missing + "\": Open failure.\n"
                                                : "durevu: Port: \"" + link + "\": Unable to connect to server.\n";
        const Record record = parseRecord(tracedRun({"gateway", link}, out, 1));
        EXPECT_EQ(record.events, std::vector<std::string>{"open failed " + link});
    }
}

TEST(Trace, ReadWhoseReplyIsDroppedEndsInTheLinksTimeout)
{
    Bus bus;
    ASSERT_TRUE(bus.start(BaseBus + "fault drop read device 26.7\n")) << bus.error();
    const std::string request = readLine("1A 07", "00 01 00", 4);
    struct Case {
        std::string link;
        std::string out;
        std::vector<std::string> end;
    };
    const std::vector<Case> cases = {
        // The serial line lets a late reply come before the close, so that
        // the next run's identical read does not take it.
        {bus.pty(), "026.007: No response.\n", {"timeout after 1 s", "await late reply", "closed by durevu"}},
        {bus.tcp(), "durevu: Socket receive failure.\n026.007: No response.\n",
         {"timeout after 3 s", "closed after the timeout"}},
    };
    // The real default timeouts, which the trace must state.
    ScopedEnv defaults("DUREVU_TIMEOUT", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const Record record = parseRecord(tracedRun({"read", c.link, "26.7", "100h", "4"}, c.out, 1));
        std::vector<std::string> expected = {"open " + c.link, "> " + request};
        expected.insert(expected.end(), c.end.begin(), c.end.end());
        EXPECT_EQ(record.events, expected);
        // The timeout line comes when the link's silence is over.
        ASSERT_GE(record.millis.size(), 3u);
        const double silence = c.link == bus.pty() ? 1000 : 3000;
        EXPECT_GE(record.millis[2] - record.millis[1], silence * 0.9);
    }
}

// A reply that came but was not taken says why, right behind the reply.
TEST(Trace, RefusedReplyIsRecordedWithItsReason)
{
    struct Case {
        const char* fault;
        const char* reason;
    };
    const std::vector<Case> cases = {
        // A sound frame of another location or address answers no request
        // of the run: it is refused at once, no stray to read past.
        {"badcrc", "check value"}, {"otherlocation", "location"}, {"otheraddress", "address"},
        {"short", "length"},       {"garbage", "no hex digit"},   {"nonframe", "no frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Bus bus;
        ASSERT_TRUE(bus.start(BaseBus + "fault " + c.fault + " read device 26.7 times 1\n")) << bus.error();
        const Record record =
            parseRecord(tracedRun({"read", bus.tcp(), "26.7", "100h", "4"}, "026.007: No response.\n", 1));
        ASSERT_EQ(record.events.size(), 5u);
        EXPECT_EQ(record.events[2].substr(0, 2), "< ");
        EXPECT_EQ(record.events[3], std::string("reply refused (") + c.reason + ")");
    }
}

TEST(Trace, UploadWithOneRepeatOnTheSerialLine)
{
    using namespace hexfixture;
    Bus bus;
    ASSERT_TRUE(bus.start(BaseBus + "fault drop write device 26.7 location 000040 times 1\n")) << bus.error();
    const Bytes v11 = {0xA9, 0x01, 0x70, 0x11, 0xB9, 0x00, 0x60};
    // 86 bytes: one full segment and one of 22 bytes, the plate inside the first.
    const Bytes image = concat({counting(20), marked(v11), counting(52, 34)});
    ASSERT_EQ(image.size(), 86u);
    TempDir dir;
    const std::string hex = dir.write("fw.hex", hexText({{0, image}}));

    auto hexOf = [](const Bytes& bytes, std::size_t from, std::size_t count) {
        std::string text;
        for (std::size_t i = from; i < from + count; ++i)
            text += " " + hex2(bytes[i]);
        return text;
    };
    const std::string first = requestLine("C3 1A 07 00 00 00 40" + hexOf(image, 0, 64));
    const std::string second = requestLine("C3 1A 07 00 00 40 16" + hexOf(image, 64, 22));
    const std::string link = bus.pty();
    const std::string out = "026.007: Enter program loader.\n"
                            "026.007: Start upload.\n"
                            "Write 000000h:64 ... done  50%.\n"
                            "Write 000040h:22 ... failed .. repeat #1\n"
                            "Write 000040h:22 ... done 100%.\n"
                            "026.007: Upload completed.\n"
                            "026.007: Start application.\n"
                            "026.007: Programming device successful.\n";
    // The trace shows the real pause after each start.
    ScopedEnv realPause("DUREVU_START_PAUSE", "");
    const Record record = parseRecord(tracedRun({"upload", hex, link, "26.7"}, out, 0, 60));
    EXPECT_EQ(record.events,
              (std::vector<std::string>{
                  "open " + link,
                  "> " + PlateRead,
                  "< " + KitchenPlate,
                  "> " + requestLine("C3 1A 07 FF FF FA 01 01"),
                  "< " + requestLine("C0 1A 07 FF FF FA 01"),
                  "pause 1 s",
                  "> " + PlateRead,
                  "< " + requestLine("C1 1A 07 FF FF F0 07 A0 00 05 01 B9 00 60"),
                  "> " + first,
                  "< " + requestLine("C0 1A 07 00 00 00 40"),
                  "> " + second,
                  std::string("timeout after ") + TestAnswerTimeout + " s",
                  // The repeat is the same request: its late reply could not be told from its answer.
                  "await late reply",
                  "> " + second,
                  "< " + requestLine("C0 1A 07 00 00 40 16"),
                  "> " + requestLine("C3 1A 07 FF FF F8 01 01"),
                  "< " + requestLine("C0 1A 07 FF FF F8 01"),
                  "pause 1 s",
                  "> " + PlateRead,
                  "< " + requestLine("C1 1A 07 FF FF F0 07 A9 01 70 11 B9 00 60"),
                  "closed by durevu",
              }));
}

TEST(Trace, WhatTheProgramPrintsIsTheSameWithAndWithoutTheTrace)
{
    Bus bus;
    ASSERT_TRUE(bus.start(BaseBus)) << bus.error();
    TempDir dir;
    const std::vector<std::vector<std::string>> commands = {
        {"gateway", bus.tcp()},
        {"scan", bus.pty(), "26", "1", "13"},
        {"read", bus.tcp(), "26.7", "100h", "4", "hex"},
        {"typeplate", bus.pty(), "26.99"},
        {"gateway", "127.0.0.1:1"},
        {"gateway", dir.file("no-such-tty")},
        {"version"},
        {"nonsense"},
        {},
    };
    for (const std::vector<std::string>& words : commands) {
        std::string joined;
        for (const std::string& word : words)
            joined += word + " ";
        SCOPED_TRACE(joined);
        const ProcessResult plain = runDurevu(words, 30);
        ProcessResult traced;
        {
            ScopedEnv env(Trace::Variable, dir.file("trace.txt"));
            traced = runDurevu(words, 30);
        }
        EXPECT_EQ(traced.out, plain.out);
        EXPECT_EQ(traced.err, plain.err);
        EXPECT_EQ(traced.status, plain.status);
        EXPECT_FALSE(plain.out.empty());
    }
    // Every run appended its own record.
    std::size_t headers = 0;
    for (const std::string& line : linesOf(readFile(dir.file("trace.txt"))))
        headers += line.rfind("# durevu ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(headers, commands.size());
}

TEST(Trace, FileThatCannotBeOpenedIsReportedOnceAndTheCommandRuns)
{
    Bus bus;
    ASSERT_TRUE(bus.start(BaseBus)) << bus.error();
    TempDir dir;
    const std::string file = dir.file("missing/trace.txt");
    ScopedEnv env(Trace::Variable, file);
    expectTraceOpenFailure({"gateway", bus.tcp()}, file, GatewayLine);
}

TEST(Trace, EmptyVariableMeansNoTrace)
{
    ScopedEnv env(Trace::Variable, "");
    expectRun({"nonsense"}, "durevu: Unknown command \"nonsense\".\n", 1);
}

// Opening a FIFO for writing waits for a reader; the trace must never wait.
TEST(Trace, FifoWithoutAReaderIsATraceThatCannotBeOpened)
{
    Bus bus;
    ASSERT_TRUE(bus.start(BaseBus)) << bus.error();
    TempDir dir;
    const std::string fifo = dir.file("trace.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ScopedEnv env(Trace::Variable, fifo);
    expectTraceOpenFailure({"gateway", bus.tcp()}, fifo, GatewayLine);
}

// A trace read through a FIFO by a reader that stops reading (its pipe
// fills up) or goes away (as `head` does) ends quietly; the upload sends and
// prints exactly what it does without a trace.
TEST(Trace, ReaderThatStallsOrGoesAwayEndsTheTraceAndNothingElse)
{
    using namespace hexfixture;
    // Forty segments: a record of some 6 KB, more than the pipe below holds.
    const Bytes v11 = {0xA9, 0x01, 0x70, 0x11, 0xB9, 0x00, 0x60};
    const Bytes image = concat({counting(20), marked(v11), counting(64 * 40 - 34, 34)});
    TempDir dir;
    const std::string hex = dir.write("fw.hex", hexText({{0, image}}));

    Bus plain;
    ASSERT_TRUE(plain.start(BaseBus)) << plain.error();
    const ProcessResult expected = runDurevu({"upload", hex, plain.tcp(), "26.7"}, 60);
    ASSERT_EQ(expected.status, 0) << expected.out;

    for (const bool goesAway : {false, true}) {
        SCOPED_TRACE(goesAway ? "reader goes away" : "reader stalls");
        Bus bus;
        ASSERT_TRUE(bus.start(BaseBus)) << bus.error();
        const std::string fifo = dir.file(goesAway ? "away.fifo" : "stall.fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int in = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(in, 0);
        // The smallest pipe there is: one page.
        ASSERT_GT(::fcntl(in, F_SETPIPE_SZ, 4096), 0);
        std::thread reader([in, goesAway] {
            if (!goesAway)
                return;
            // Takes what the first write brought, then goes away.
            pollfd ready = {in, POLLIN, 0};
            if (::poll(&ready, 1, 30000) == 1) {
                char buffer[256];
                [[maybe_unused]] const ssize_t got = ::read(in, buffer, sizeof buffer);
            }
            ::close(in);
        });
        ProcessResult run;
        {
            ScopedEnv env(Trace::Variable, fifo);
            run = runDurevu({"upload", hex, bus.tcp(), "26.7"}, 60);
        }
        reader.join();
        if (!goesAway)
            ::close(in);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, expected.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(bus.log(), plain.log());
    }
}
