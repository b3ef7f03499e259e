// Runs that do not end normally must leave the line as they found it: no
// lock that outlives a killed run, no reply left in flight for the next
// run, a reply deadline that a dribbling peer cannot stretch, and a lost
// line that is said. Everything here runs the real durevu against the real
// durevu-sim, each a process of its own that the test may signal or kill.
#include "Support/Listing.h"
#include "Support/Process.h"
#include "Support/SimProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

namespace {

// The demo bus's gateway, as durevu prints it.
const std::string GatewayLine = "026.001: A90100 V2.1 B90010 \"Gateway hall 3\"\n";
// The request that reads the type plate of 26.7.
const std::string TypePlateRequest = "C21A07FFFFF007CA";

// durevu-sim as a process on a pseudo-terminal, with its request log.
class PtySim {
public:
    // extra: pacing options; asOrdinaryUser: the simulator (and so the
    // pseudo-terminal it opens) belongs to uid 65534 when the suite is root.
    testing::AssertionResult start(const std::vector<std::string>& extra = {}, bool asOrdinaryUser = false)
    {
        // An ordinary user must reach the link and the log in here.
        ::chmod(dir.path().c_str(), 0777);
        std::vector<std::string> args{"--pty", link(), "--log", logPath()};
        args.insert(args.end(), extra.begin(), extra.end());
        ChildOptions options;
        options.asOrdinaryUser = asOrdinaryUser;
        return process.start(args, options);
    }
    std::string link() const { return dir.file("ttySIM"); }
    std::string logPath() const { return dir.file("requests.log"); }
    std::vector<std::string> log() const { return linesOf(readFile(logPath())); }
    // Waits (bounded) until the log holds a line that starts with prefix
    // beyond the first `after` lines; false when none came. It looks every
    // millisecond, so that a signal follows a request closely.
    bool awaitRequest(const std::string& prefix, std::size_t after = 0, double seconds = 10) const
    {
        return awaitCondition(
            [&] {
                const auto lines = log();
                for (std::size_t i = after; i < lines.size(); ++i)
                    if (lines[i].rfind(prefix, 0) == 0)
                        return true;
                return false;
            },
            seconds, 0.001);
    }
    void kill() { process.kill(); }

private:
    TempDir dir;
    SimProcess process;
};

// For the tests whose devices answer slower than the short answer timeout
// of the test runs: the real defaults.
ChildOptions withDefaultTimeouts(ChildOptions options = {})
{
    options.environment.push_back(DefaultTimeouts);
    return options;
}

std::vector<std::string> durevuArgv(const std::vector<std::string>& words)
{
    std::vector<std::string> argv{DUREVU_BIN};
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
}

// Starts an upload of the demo firmware to 26.7 and waits (bounded) until
// its first segment has reached the simulator.
bool startUploadUnderway(const PtySim& sim, Child& upload, const ChildOptions& options = {})
{
    const std::string firmware = std::string(DUREVU_SOURCE_DIR) + "/Demo/Firmware.hex";
    return upload.start(durevuArgv({"upload", firmware, sim.link(), "26.7", "force"}), options)
           && sim.awaitRequest("C31A0700", 0, 20);
}

}  // namespace

// A run that dies leaves no lock behind on the simulator's pseudo-terminal,
// for a user who is not root: the next run of that user works.
TEST(InterruptedRuns, NoLockOutlivesARunWhateverEndsIt)
{
    if (!ordinaryUserAvailable())
        GTEST_SKIP() << "cannot run child processes as uid 65534";
    PtySim sim;
    ASSERT_TRUE(sim.start({}, true));
    ChildOptions asUser;
    asUser.asOrdinaryUser = true;
    // The next run's gateway answers; a busy machine must not make it late.
    asUser.environment.push_back("DUREVU_TIMEOUT=10");
    for (int signalNumber : {SIGKILL, SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        const std::size_t before = sim.log().size();
        Child scan;
        ASSERT_TRUE(scan.start(durevuArgv({"scan", sim.link(), "26", "1", "255"}), asUser));
        ASSERT_TRUE(sim.awaitRequest("C21A", before));
        scan.signal(signalNumber);
        const ProcessResult ended = scan.wait(10);
        EXPECT_EQ(ended.signal, signalNumber);
        EXPECT_EQ(ended.err, "");

        const ProcessResult next = runDurevuWith({"gateway", sim.link()}, asUser, 10);
        EXPECT_EQ(next.out, GatewayLine + "\n");
        EXPECT_EQ(next.status, 0);
    }
}

// While a run holds the line, a second one is refused at once, also as an
// ordinary user; the refusal ends with the first run.
TEST(InterruptedRuns, SecondRunIsRefusedWhileTheFirstHoldsTheLine)
{
    if (!ordinaryUserAvailable())
        GTEST_SKIP() << "cannot run child processes as uid 65534";
    PtySim sim;
    // Every answer takes 300 ms, so the first run holds the line for a while.
    ASSERT_TRUE(sim.start({"--turnaround", "300"}, true));
    ChildOptions asUser;
    asUser.asOrdinaryUser = true;
    asUser = withDefaultTimeouts(asUser);
    Child first;
    ASSERT_TRUE(first.start(durevuArgv({"scan", sim.link(), "26", "1", "4"}), asUser));
    ASSERT_TRUE(sim.awaitRequest("C21A"));
    const ProcessResult second = runDurevuWith({"gateway", sim.link()}, asUser, 10);
    EXPECT_EQ(second.out, "durevu: Port: \"" + sim.link() + "\": In use by another program.\n\n");
    EXPECT_EQ(second.status, 1);
    const ProcessResult run = first.wait(20);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(runDurevuWith({"gateway", sim.link()}, asUser, 10).out, GatewayLine + "\n");
}

// A signal in the middle of an exchange of a command that only reads: the
// run ends at once as killed by the signal, asks nothing more, and the
// reply that comes late is thrown away as stale by the next run.
TEST(InterruptedRuns, InterruptEndsAReadingRunAtOnceAndLeavesTheLineUsable)
{
    PtySim sim;
    ASSERT_TRUE(sim.start({"--turnaround", "400"}));
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        const std::size_t before = sim.log().size();
        Child typeplate;
        ASSERT_TRUE(typeplate.start(durevuArgv({"typeplate", sim.link(), "26.7"}), withDefaultTimeouts()));
        ASSERT_TRUE(sim.awaitRequest(TypePlateRequest, before));
        typeplate.signal(signalNumber);
        const ProcessResult ended = typeplate.wait(10);
        EXPECT_EQ(ended.signal, signalNumber);
        EXPECT_EQ(ended.out, "");
        EXPECT_EQ(ended.err, "");
        // Nothing was asked after the signal.
        const auto lines = sim.log();
        EXPECT_EQ(lines.back(), TypePlateRequest);
        // The slow device's reply arrives after the run; the next run's
        // purge before its request throws it away.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        const ProcessResult next = runDurevuWith({"gateway", sim.link()}, withDefaultTimeouts(), 10);
        EXPECT_EQ(next.out, GatewayLine + "\n");
        EXPECT_EQ(next.status, 0);
    }
}

// A second signal does not wait for the exchange. The reply comes after
// 40 s and the run would wait 60 s for it, so an end that waited for the
// exchange stands far apart from one at once, however busy the machine.
TEST(InterruptedRuns, SecondSignalEndsTheRunAtOnce)
{
    PtySim sim;
    ASSERT_TRUE(sim.start({"--turnaround", "40000"}));
    ChildOptions patient;
    patient.environment.push_back("DUREVU_TIMEOUT=60");
    Child gateway;
    ASSERT_TRUE(gateway.start(durevuArgv({"gateway", sim.link()}), patient));
    ASSERT_TRUE(sim.awaitRequest("*"));
    gateway.signal(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto second = std::chrono::steady_clock::now();
    gateway.signal(SIGINT);
    const ProcessResult ended = gateway.wait(30);
    const double afterSecond = std::chrono::duration<double>(std::chrono::steady_clock::now() - second).count();
    EXPECT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.signal, SIGINT);
    EXPECT_LT(afterSecond, 20.0);
}

// An upload stopped by SIGINT ends its progress line with a line end and
// sends nothing after the segment in flight.
TEST(InterruptedRuns, InterruptedUploadEndsItsProgressLine)
{
    PtySim sim;
    ASSERT_TRUE(sim.start({"--turnaround", "50"}));
    Child upload;
    ASSERT_TRUE(startUploadUnderway(sim, upload));
    upload.signal(SIGINT);
    const ProcessResult ended = upload.wait(10);
    EXPECT_EQ(ended.signal, SIGINT);
    EXPECT_EQ(ended.err, "");
    ASSERT_FALSE(ended.out.empty());
    EXPECT_EQ(ended.out.back(), '\n');
    // The last line is a progress line that the signal cut short.
    const std::size_t lastStart = ended.out.rfind('\n', ended.out.size() - 2) + 1;
    const std::string last = ended.out.substr(lastStart);
    EXPECT_EQ(last.rfind("Write ", 0), 0u) << ended.out;
    EXPECT_EQ(last.substr(last.size() - 6), " ... \n") << ended.out;
}

// A signal noted while an upload's segment goes unanswered stops the upload
// before it asks again, and the run ends at once: it does not wait for a
// late reply to that segment as a normal end would, as the trace shows.
TEST(InterruptedRuns, InterruptedRunClosesWithoutWaitingForALateReply)
{
    TempDir dir;
    const std::string config = dir.write(
        "bus.cfg", readFile(std::string(DUREVU_SOURCE_DIR) + "/Simulator/demo.cfg")
                       + "fault drop write device 26.7 skip 1 times 1\n");
    PtySim sim;
    ASSERT_TRUE(sim.start({"--config", config}));
    ChildOptions options;
    options.environment.push_back("DUREVU_TIMEOUT=2");
    options.environment.push_back("DUREVU_TRACE=" + dir.file("trace"));
    Child upload;
    const std::string firmware = std::string(DUREVU_SOURCE_DIR) + "/Demo/Firmware.hex";
    ASSERT_TRUE(upload.start(durevuArgv({"upload", firmware, sim.link(), "26.7", "force"}), options));
    ASSERT_TRUE(sim.awaitRequest("C31A0700", 0, 20));
    upload.signal(SIGINT);
    const ProcessResult ended = upload.wait(20);
    EXPECT_EQ(ended.signal, SIGINT);
    const std::string trace = readFile(dir.file("trace"));
    // The unanswered segment's timeout, then the close without a wait.
    EXPECT_NE(trace.find(" timeout after 2 s\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("await late reply"), std::string::npos) << trace;
    EXPECT_NE(trace.find("closed by durevu"), std::string::npos) << trace;
}

// A run killed while a reply is on its way: the next run waits until the
// line is quiet before its first request, so the tail of that reply is not
// taken for the answer to it. The line is paced like a real one.
TEST(InterruptedRuns, NextRunAfterAKillIsNotFooledByAReplyInFlight)
{
    PtySim sim;
    ASSERT_TRUE(sim.start({"--baud", "57600", "--turnaround", "2"}));
    std::mt19937 random(12345);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const std::size_t before = sim.log().size();
        Child scan;
        ASSERT_TRUE(scan.start(durevuArgv({"scan", sim.link(), "26", "1", "40"})));
        // Killed right behind a request, at a different one each round.
        ASSERT_TRUE(sim.awaitRequest("C21A", before + 1 + random() % 12));
        scan.signal(SIGKILL);
        scan.wait(10);
        const ProcessResult next = runDurevu({"gateway", sim.link()}, 10);
        EXPECT_EQ(next.out, GatewayLine + "\n");
        EXPECT_EQ(next.status, 0);
    }
}

// A peer that sends a blank line now and then cannot hold an exchange open:
// the reply's deadline counts from the request.
TEST(InterruptedRuns, DribblingPeerCannotStretchTheReplyDeadline)
{
    // Both links at once, each with a peer of its own.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    std::atomic<bool> lineDone{false};

    // Over TCP: a blank line every 0.7 s; the whole reply has 3 s.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string tcp = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    std::atomic<bool> done{false};
    std::thread dribbler([&] {
        struct pollfd waiting = {listener, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) <= 0)
            return;
        const int peer = ::accept(listener, nullptr, nullptr);
        for (int i = 0; i < 40 && !done; ++i) {
            if (::send(peer, "\r\n", 2, MSG_NOSIGNAL) != 2)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        }
        ::close(peer);
    });
    auto tcpRun = std::async(std::launch::async,
                             [&] { return runDurevuWith({"gateway", tcp}, withDefaultTimeouts(), 20); });

    // On the serial line, at the same time: a blank line every 0.2 s never
    // lets the 1 s of silence run out, even when a busy machine wakes the
    // dribbler late; 3 s after the request the exchange is over, which the
    // trace tells apart from a silence.
    std::thread lineDribbler([&] {
        // Only once the request is there, so the quiet wait at open passes.
        struct pollfd waiting = {master, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) <= 0)
            return;
        for (int i = 0; i < 150 && !lineDone; ++i) {
            char sink[256];
            while (::poll(&waiting, 1, 0) > 0 && ::read(master, sink, sizeof sink) > 0) {
            }
            if (::write(master, "\r\n", 2) != 2)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    TempDir traceDir;
    ChildOptions traced = withDefaultTimeouts();
    traced.environment.push_back("DUREVU_TRACE=" + traceDir.file("trace"));
    const ProcessResult overSerial = runDurevuWith({"gateway", slave}, traced, 20);
    lineDone = true;
    lineDribbler.join();
    const ProcessResult overTcp = tcpRun.get();
    done = true;
    dribbler.join();
    ::close(listener);
    EXPECT_FALSE(overTcp.timedOut);
    EXPECT_EQ(overTcp.out, "durevu: Socket receive failure.\ndurevu: No response from gateway at " + tcp + ".\n\n");
    EXPECT_EQ(overTcp.status, 1);
    EXPECT_GE(overTcp.seconds, 2.5);
    EXPECT_LT(overTcp.seconds, 10.0);
    ::close(master);
    EXPECT_FALSE(overSerial.timedOut);
    EXPECT_EQ(overSerial.out, "durevu: No response from gateway at " + slave + ".\n\n");
    EXPECT_EQ(overSerial.status, 1);
    EXPECT_GE(overSerial.seconds, 2.5);
    EXPECT_LT(overSerial.seconds, 10.0);
    // The trace tells the deadline from a silence.
    const std::string trace = readFile(traceDir.file("trace"));
    EXPECT_NE(trace.find(" deadline of 3 s passed\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(" timeout after"), std::string::npos) << trace;
}

// The simulator dies under the pseudo-terminal in the middle of an upload:
// the line's loss is said once, and the rest fails at once.
TEST(InterruptedRuns, LostSerialLineIsSaidOnce)
{
    PtySim sim;
    ASSERT_TRUE(sim.start({"--turnaround", "20"}));
    // Each repeat that waited for an answer would wait a minute.
    ChildOptions patient;
    patient.environment.push_back("DUREVU_TIMEOUT=60");
    Child upload;
    ASSERT_TRUE(startUploadUnderway(sim, upload, patient));
    const std::string link = sim.link();
    sim.kill();
    const ProcessResult ended = upload.wait(50);
    EXPECT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, "");
    const std::string lost = "durevu: Port: \"" + link + "\": Line lost.\n";
    const std::size_t at = ended.out.find(lost);
    ASSERT_NE(at, std::string::npos) << ended.out;
    EXPECT_EQ(ended.out.find(lost, at + 1), std::string::npos) << ended.out;
    EXPECT_NE(ended.out.find("failed .. give up.\n"), std::string::npos) << ended.out;
    EXPECT_NE(ended.out.find("026.007: Programming device failed.\n\n"), std::string::npos) << ended.out;
    // Every repeat failed at once: no waiting out timeouts on a dead line.
    EXPECT_LT(ended.seconds, 30.0);
}

namespace {

// The run of a command under a hang-up, for the comparison with the same
// command undisturbed: what it printed, how it ended and what the bus saw.
struct HungUpRun {
    ProcessResult ended;
    std::vector<std::string> requests;
};

// Runs the words (the interface being the simulator's link, as "LINK") on
// a fresh simulator whose devices take 50 ms to answer; with hangUps > 0
// the run gets that many SIGHUPs, 20 ms apart, once a request that starts
// with hangUpAt has arrived.
HungUpRun runOnFreshBus(std::vector<std::string> words, const std::string& hangUpAt, int hangUps)
{
    HungUpRun run;
    PtySim sim;
    EXPECT_TRUE(sim.start({"--turnaround", "50"}));
    for (std::string& word : words)
        if (word == "LINK")
            word = sim.link();
    // Every device answers: a busy machine must not turn an answer into a
    // repeat in one run and not in the other.
    ChildOptions patient;
    patient.environment.push_back("DUREVU_TIMEOUT=10");
    Child command;
    EXPECT_TRUE(command.start(durevuArgv(words), patient));
    if (hangUps > 0) {
        EXPECT_TRUE(sim.awaitRequest(hangUpAt));
        for (int i = 0; i < hangUps; ++i) {
            command.signal(SIGHUP);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    run.ended = command.wait(60);
    run.requests = sim.log();
    return run;
}

}  // namespace

// A lost terminal is no request to stop: a command that changes a device
// does on the bus and prints exactly what it does undisturbed, a second
// hang-up included, and only then ends as killed by SIGHUP.
TEST(InterruptedRuns, HangUpLetsACommandThatChangesADeviceFinishThenEndsBySignal)
{
    const std::string firmware = std::string(DUREVU_SOURCE_DIR) + "/Demo/Firmware.hex";
    struct Case {
        std::vector<std::string> words;
        std::string hangUpAt;  // the request behind which the hang-ups come
    };
    const std::vector<Case> cases = {
        {{"upload", firmware, "LINK", "26.7", "force"}, "C31A0700"},  // its first segment
        {{"application", "LINK", "26.12"}, "*"},
        {{"programloader", "LINK", "26.12"}, "*"},
        {{"address", "LINK", "26.12", "26.13"}, "*"},
        {{"write", "LINK", "26.7", "100h", "ui_1", "5", "6"}, "C31A07"},  // its only request
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.front());
        const HungUpRun undisturbed = runOnFreshBus(c.words, c.hangUpAt, 0);
        ASSERT_EQ(undisturbed.ended.status, 0) << undisturbed.ended.out;
        const HungUpRun hungUp = runOnFreshBus(c.words, c.hangUpAt, 2);
        EXPECT_FALSE(hungUp.ended.timedOut);
        EXPECT_EQ(hungUp.ended.signal, SIGHUP);
        EXPECT_EQ(hungUp.ended.err, "");
        EXPECT_EQ(hungUp.ended.out, undisturbed.ended.out);
        EXPECT_EQ(hungUp.requests, undisturbed.requests);
    }
}

// After a hang-up the user's own request still counts: SIGINT stops the
// upload at its next segment, as it does without the hang-up.
TEST(InterruptedRuns, InterruptAfterAHangUpStopsTheUpload)
{
    PtySim sim;
    ASSERT_TRUE(sim.start({"--turnaround", "50"}));
    Child upload;
    ASSERT_TRUE(startUploadUnderway(sim, upload));
    upload.signal(SIGHUP);
    const std::size_t atHangUp = sim.log().size();
    // Two more segments show that the hang-up did not stop it.
    ASSERT_TRUE(sim.awaitRequest("C31A07", atHangUp + 1));
    upload.signal(SIGINT);
    const ProcessResult ended = upload.wait(10);
    EXPECT_EQ(ended.signal, SIGINT);
    EXPECT_EQ(ended.err, "");
    ASSERT_FALSE(ended.out.empty());
    EXPECT_EQ(ended.out.back(), '\n');
    EXPECT_EQ(ended.out.find("Upload completed"), std::string::npos) << ended.out;
    // No start of the application: the upload stopped among its segments.
    for (const std::string& request : sim.log())
        EXPECT_NE(request.rfind("C31A07FFFFF8", 0), 0u) << request;
}

// A hang-up that whoever started durevu chose to ignore (nohup) stays
// ignored, also by a reading command.
TEST(InterruptedRuns, IgnoredHangUpStaysIgnored)
{
    PtySim sim;
    ASSERT_TRUE(sim.start({"--turnaround", "300"}));
    Child gateway;
    ASSERT_TRUE(gateway.start({"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\"", DUREVU_BIN, "gateway", sim.link()},
                              withDefaultTimeouts()));
    ASSERT_TRUE(sim.awaitRequest("*"));
    gateway.signal(SIGHUP);
    const ProcessResult ended = gateway.wait(10);
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, GatewayLine + "\n");
}
