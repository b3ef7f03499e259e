// gateway: the gateway's own device line, the answers that count as none,
// and the parameter and link failures, run as the real program against the
// simulated gateway.
#include "Support/CmdTestBus.h"

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace cmdtest;

// The suites below run on the command tests' fixture: the bus, started with
// ASSERT_TRUE(serve(...)).
using CmdGateway = CmdTest;

namespace {

const std::string GatewayLabelRead = readLine("1A 01", "FF FF 00", 61);

TEST_F(CmdGateway, PrintsTheGatewayLineWithItsLabelOverEitherLink)
{
    ASSERT_TRUE(serve(BaseBus));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        bus.clearLog();
        expectRun({"gateway", link}, GatewayLine, 0);
        EXPECT_EQ(bus.log(), (std::vector<std::string>{"*", GatewayLabelRead}));
    }
}

TEST_F(CmdGateway, AliasAndLetterCaseReachTheSameCommand)
{
    ASSERT_TRUE(serve(BaseBus));
    for (const char* word : {"gw", "GW", "Gateway"}) {
        SCOPED_TRACE(word);
        expectRun({word, bus.tcp()}, GatewayLine, 0);
    }
}

TEST_F(CmdGateway, GatewayInItsLoaderIsShownWithoutLabelAfterOneExchange)
{
    ASSERT_TRUE(serve(GatewayInLoader));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        bus.clearLog();
        expectRun({"gateway", link}, "026.001: A00001 V1.0 B90010 (Program loader)\n", 0);
        EXPECT_EQ(bus.log(), std::vector<std::string>{"*"});
    }
}

TEST_F(CmdGateway, AnswerDamagedEveryTimeIsNoResponse)
{
    ASSERT_TRUE(serve(BaseBus));
    struct Case {
        gwsim::FaultKind kind;
        std::size_t queries;  // a damaged frame is asked for once more, a line that is no frame is not
    };
    const std::vector<Case> cases = {
        {gwsim::FaultKind::NonFrame, 1}, {gwsim::FaultKind::BadCrc, 2},     {gwsim::FaultKind::Garbage, 2},
        {gwsim::FaultKind::Short, 2},    {gwsim::FaultKind::Long, 2},       {gwsim::FaultKind::BadAddress, 2},
        {gwsim::FaultKind::Blank, 2},    {gwsim::FaultKind::OtherLocation, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        bus.simulator().clearFaults();
        gwsim::FaultRule rule;
        rule.kind = c.kind;
        rule.access = gwsim::Access::Query;
        bus.simulator().addFault(rule);
        bus.clearLog();
        expectRun({"gateway", bus.tcp()}, "durevu: No response from gateway at " + bus.tcp() + ".\n", 1);
        // No label is asked of a gateway that did not identify itself.
        EXPECT_EQ(bus.log(), std::vector<std::string>(c.queries, "*"));
    }
}

// A sound frame whose plate is no valid plate was spoilt all the same (an
// 8-bit check value lets one damaged line in 256 through): the query goes
// out once more, and the second answer decides.
TEST_F(CmdGateway, AnswerWithAnInvalidPlateIsAskedOnceMore)
{
    ASSERT_TRUE(serve("device 26.1 gateway\napplication A9 0A 00 21 B9 00 10\nloader A00001 V1.0 B90010\n"));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        bus.clearLog();
        expectRun({"gateway", link}, "durevu: No response from gateway at " + link + ".\n", 1);
        EXPECT_EQ(bus.log(), (std::vector<std::string>{"*", "*"}));
    }
}

TEST_F(CmdGateway, BusWithoutGatewayIsNoResponse)
{
    ASSERT_TRUE(serve("absent nonframe\ndevice 26.7\napplication A90170 V1.0 B90060\nloader A00005 V0.1 B90060\n"));
    for (const std::string& link : bus.interfaces()) {
        SCOPED_TRACE(link);
        expectRun({"gateway", link}, "durevu: No response from gateway at " + link + ".\n", 1);
    }
}

TEST_F(CmdGateway, SilentGatewayOverTcpReportsTheLinkFailureFirst)
{
    ASSERT_TRUE(serve(BaseBus + "fault drop query\n"));
    expectRun({"gateway", bus.tcp()},
              "durevu: Socket receive failure.\n"
              "durevu: No response from gateway at " + bus.tcp() + ".\n",
              1);
}

TEST_F(CmdGateway, SilentGatewayOnTheSerialLineIsNoResponse)
{
    ASSERT_TRUE(serve(BaseBus + "fault drop query\n"));
    expectRun({"gateway", bus.pty()}, "durevu: No response from gateway at " + bus.pty() + ".\n", 1);
}

TEST_F(CmdGateway, ParameterAndLinkFailures)
{
    ASSERT_TRUE(serve(BaseBus));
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

// Whether the line at path is taken exclusively (TIOCEXCL). A user who is
// not root cannot even open it then.
bool lineIsExclusive(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == EBUSY;
    int exclusive = 0;
    const bool known = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    return known && exclusive != 0;
}

// Two runs on one serial line would read each other's replies. The second
// is refused at once; the first is not disturbed and leaves the line free.
TEST_F(CmdGateway, SecondRunOnABusySerialLineIsRefusedAtOnce)
{
    // Every absent address costs the first run a second of silence.
    ASSERT_TRUE(serve("absent silent\n" + BaseBus.substr(BaseBus.find('\n') + 1)));
    const std::string pty = bus.pty();
    bus.clearLog();
    // Long enough (16 silent addresses) that a second run queued behind the
    // lock could not end before it, however slow the machine.
    auto first = std::async(std::launch::async, [&] { return runDurevu({"scan", pty, "26", "100", "115"}, 60); });
    // The first run holds the line once its first request has arrived.
    for (int i = 0; i < 500 && bus.log().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(bus.log().empty());
    // A pseudo-terminal is never marked exclusive: the mark would outlive a
    // killed run. The advisory lock alone refuses the second run.
    EXPECT_FALSE(lineIsExclusive(pty));

    expectRun({"gateway", pty}, "durevu: Port: \"" + pty + "\": In use by another program.\n", 1);
    // Refused, not queued behind the lock: the first run is still going.
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    const ProcessResult run = first.get();
    EXPECT_FALSE(run.timedOut);
    std::string scanned;
    for (int device = 100; device <= 115; ++device)
        scanned += "026." + std::to_string(device) + ": ---\n";
    EXPECT_EQ(run.out, scanned + "Scanned: 16, found: 0.\n\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    // The line is free again, for other users too.
    EXPECT_FALSE(lineIsExclusive(pty));
    expectRun({"gateway", pty}, GatewayLine, 0);
}

// A listening socket whose accept queue is full drops every further
// connection attempt unanswered, as a switched-off gateway behind a router
// does: the system would retry the attempt for minutes.
class FullAcceptQueue {
public:
    FullAcceptQueue()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener, 0) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
        // A backlog of 0 still queues one connection; the others wait for
        // an answer to their first packet that never comes.
        for (int i = 0; i < 3; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (filler < 0)
                continue;
            fillers.push_back(filler);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
    }
    ~FullAcceptQueue()
    {
        for (int fd : fillers)
            ::close(fd);
        if (listener >= 0)
            ::close(listener);
    }
    FullAcceptQueue(const FullAcceptQueue&) = delete;
    FullAcceptQueue& operator=(const FullAcceptQueue&) = delete;
    std::string interface() const { return "127.0.0.1:" + std::to_string(port); }
    bool ok() const { return port != 0 && fillers.size() == 3; }

private:
    int listener = -1;
    int port = 0;
    std::vector<int> fillers;
};

TEST_F(CmdGateway, ConnectionAttemptWithoutAnswerIsGivenUpAfterThreeSeconds)
{
    FullAcceptQueue queue;
    ASSERT_TRUE(queue.ok());
    // The real default, not the short timeout of the other tests.
    ChildOptions options;
    options.environment = {DefaultTimeouts};
    const ProcessResult run = runDurevuWith({"gateway", queue.interface()}, options, 20);
    EXPECT_EQ(run.out, "durevu: Port: \"" + queue.interface() + "\": Unable to connect to server.\n\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_GT(run.seconds, 2.5);
    EXPECT_LT(run.seconds, 10.0);
}

}  // namespace
