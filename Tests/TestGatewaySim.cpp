// The simulator's TCP and pseudo-terminal transports, seen by a tiny raw
// client written here.
#include "GatewaySim.h"
#include "Support/Process.h"
#include "Support/SimClients.h"
#include "Support/SimFrames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace simtest;

struct Served {
    explicit Served(gwsim::Config config = gwsim::demoConfig()) : sim(std::move(config))
    {
        std::string error;
        EXPECT_TRUE(sim.listenTcp(0, error)) << error;
        EXPECT_TRUE(sim.openPty(dir.file("ttySIM"), error)) << error;
        sim.start();
    }
    TempDir dir;
    gwsim::Simulator sim;
};

TEST(SimTransport, TcpAndPtyAnswerTheSameLinesWithCrLf)
{
    Served served;
    EXPECT_EQ(served.sim.tcpInterface(), "127.0.0.1:" + std::to_string(served.sim.tcpPort()));
    EXPECT_NE(served.sim.tcpPort(), 0);
    EXPECT_EQ(served.sim.ptyPath(), served.dir.file("ttySIM"));
    char target[256] = {};
    ASSERT_GT(::readlink(served.sim.ptyPath().c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), served.sim.ptySlavePath());

    TcpLink tcp(served.sim.tcpPort());
    ASSERT_TRUE(tcp.connected);
    PtyLink pty(served.sim.ptyPath());
    ASSERT_GE(pty.fd, 0);
    const std::string answer = "C11A07FFFFF007A9017010B900602E\r\n";
    for (RawLink* link : std::initializer_list<RawLink*>{&tcp, &pty}) {
        EXPECT_EQ(link->exchange("C21A07FFFFF007CA"), answer);
        link->send("C21A07FFFFF007CA\n");  // a bare LF ends a line too
        EXPECT_EQ(link->receive(), answer);
        EXPECT_EQ(link->exchange("*").size(), 32u);
    }
    // Both links reach the same devices.
    EXPECT_EQ(tcp.exchange(writeRequest(Kitchen, 0x400, "99")), writeAnswer(Kitchen, 0x400, 1) + "\r\n");
    EXPECT_EQ(pty.exchange(readRequest(Kitchen, 0x400, 1)), readAnswer(Kitchen, 0x400, "99") + "\r\n");
}

// At 1200 baud a character takes 8.3 ms, long enough to see on a busy
// machine: the answer starts no sooner than the request's characters and
// the turnaround allow, and its characters come one by one, not in a lump.
TEST(SimTransport, PacedLineDeliversNoFasterThanItsBaudRateAndTurnaround)
{
    using Clock = std::chrono::steady_clock;
    constexpr double CharSeconds = 10.0 / 1200;
    constexpr double TurnaroundSeconds = 0.05;
    gwsim::Simulator sim(gwsim::demoConfig());
    sim.setLine(1200, 50);
    TempDir dir;
    std::string error;
    ASSERT_TRUE(sim.listenTcp(0, error)) << error;
    ASSERT_TRUE(sim.openPty(dir.file("ttySIM"), error)) << error;
    sim.start();
    TcpLink tcp(sim.tcpPort());
    ASSERT_TRUE(tcp.connected);
    PtyLink pty(sim.ptyPath());
    ASSERT_GE(pty.fd, 0);
    const std::string answer = "C11A07FFFFF007A9017010B900602E\r\n";
    std::uint64_t exchanges = 0;
    for (RawLink* link : std::initializer_list<RawLink*>{&tcp, &pty}) {
        // Not in one lump: when the first character can be read, the rest
        // is not there yet. A test that a busy machine wakes late finds the
        // whole answer waiting, which shows nothing either way; the
        // exchange is then made again, a bounded number of times.
        bool seenApart = false;
        for (int attempt = 0; attempt < 10 && !seenApart; ++attempt) {
            ++exchanges;
            const auto start = Clock::now();
            link->send("C21A07FFFFF007CA\r\n");
            pollfd first{link->fd, POLLIN, 0};
            ASSERT_EQ(::poll(&first, 1, 10000), 1);
            const double firstAt = std::chrono::duration<double>(Clock::now() - start).count();
            int waiting = 0;
            ASSERT_EQ(::ioctl(link->fd, FIONREAD, &waiting), 0);
            const std::string got = link->receive(10000);
            const double lastAt = std::chrono::duration<double>(Clock::now() - start).count();
            EXPECT_EQ(got, answer);
            // 18 request characters, the turnaround, then the first answer
            // character; all 32 no sooner than the wire allows. (A busy
            // machine only makes them later.)
            EXPECT_GE(firstAt, (18 + 1) * CharSeconds + TurnaroundSeconds);
            EXPECT_GE(lastAt, (18 + 32) * CharSeconds + TurnaroundSeconds);
            seenApart = waiting > 0 && static_cast<std::size_t>(waiting) < answer.size();
        }
        EXPECT_TRUE(seenApart) << "the whole answer was waiting at its first character in every attempt";
    }
    const gwsim::Simulator::Traffic traffic = sim.traffic();
    EXPECT_EQ(traffic.received, 18 * exchanges);
    EXPECT_EQ(traffic.sent, 32 * exchanges);
    EXPECT_EQ(traffic.answers, exchanges);
}

TEST(SimTransport, RequestsArriveInPiecesOrSeveralInOneWrite)
{
    Served served;
    TcpLink tcp(served.sim.tcpPort());
    ASSERT_TRUE(tcp.connected);
    const std::string request = "C21A07FFFFF007CA\r\n";
    for (char c : request) {
        tcp.send(std::string(1, c));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(tcp.receive(), "C11A07FFFFF007A9017010B900602E\r\n");
    tcp.send(request + request);
    EXPECT_EQ(tcp.receive(), "C11A07FFFFF007A9017010B900602E\r\n");
    EXPECT_EQ(tcp.receive(), "C11A07FFFFF007A9017010B900602E\r\n");
}

TEST(SimTransport, PtyDoesNotEchoAndSurvivesClientsComingAndGoing)
{
    Served served;
    {
        // Before any client changes them, the line settings are raw.
        int fd = ::open(served.sim.ptyPath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios settings{};
        ASSERT_EQ(tcgetattr(fd, &settings), 0);
        EXPECT_EQ(settings.c_lflag & (ECHO | ICANON | ISIG), 0u);
        EXPECT_EQ(settings.c_iflag & (ICRNL | INLCR | IGNCR), 0u);
        EXPECT_EQ(settings.c_oflag & OPOST, 0u);
        ::close(fd);
    }
    for (int client = 0; client < 3; ++client) {
        PtyLink pty(served.sim.ptyPath());
        ASSERT_GE(pty.fd, 0);
        // The first bytes back are the reply, not the request.
        EXPECT_EQ(pty.exchange("*").substr(0, 2), "C1") << "client " << client;
    }
}

TEST(SimTransport, ClientsOneAfterAnotherAndSideBySideShareTheDevices)
{
    Served served;
    {
        TcpLink first(served.sim.tcpPort());
        ASSERT_TRUE(first.connected);
        first.exchange(writeRequest(Hall, 0x000010, "4242"));
    }
    TcpLink a(served.sim.tcpPort());
    TcpLink b(served.sim.tcpPort());
    ASSERT_TRUE(a.connected && b.connected);
    EXPECT_EQ(b.exchange(readRequest(Hall, 0x000010, 2)), readAnswer(Hall, 0x000010, "4242") + "\r\n");
    // Requests of two clients in flight at once each get their own reply.
    a.send(readRequest(Hall, 0xFFFFF0, 7) + "\r\n");
    b.send(readRequest(Kitchen, 0xFFFFF0, 7) + "\r\n");
    EXPECT_EQ(b.receive(), readAnswer(Kitchen, 0xFFFFF0, KitchenPlate) + "\r\n");
    EXPECT_EQ(a.receive(), readAnswer(Hall, 0xFFFFF0, "A9017112B90060") + "\r\n");
}

TEST(SimTransport, CloseFaultEndsTheConnectionAndStallLeavesHalfALine)
{
    Served served;
    served.sim.addFault({FaultKind::Close, Access::Read, Kitchen, std::nullopt, 0, 1});
    served.sim.addFault({FaultKind::Stall, Access::Read, Hall, std::nullopt, 0, 1});
    TcpLink tcp(served.sim.tcpPort());
    ASSERT_TRUE(tcp.connected);
    EXPECT_EQ(tcp.exchange(readRequest(Kitchen, 0xFFFFF0, 7)), "");
    EXPECT_TRUE(tcp.closed);

    TcpLink next(served.sim.tcpPort());
    ASSERT_TRUE(next.connected);
    const std::string plate = readAnswer(Hall, 0xFFFFF0, "A9017112B90060");
    EXPECT_EQ(next.exchange(readRequest(Hall, 0xFFFFF0, 7)), plate.substr(0, plate.size() / 2));
    EXPECT_FALSE(next.closed);
    // The rules were used up; the state of the device survived them.
    EXPECT_EQ(next.exchange(readRequest(Kitchen, 0xFFFFF0, 7)), readAnswer(Kitchen, 0xFFFFF0, KitchenPlate) + "\r\n");

    // On the pseudo-terminal there is no connection to close: silence.
    served.sim.addFault({FaultKind::Close, Access::Any, std::nullopt, std::nullopt, 0, 1});
    PtyLink pty(served.sim.ptyPath());
    EXPECT_EQ(pty.exchange("*"), "");
    EXPECT_EQ(pty.exchange("*").substr(0, 2), "C1");
    served.sim.clearFaults();
}

TEST(SimTransport, OverlongLinesAreCutAndAnsweredWithNonFrame)
{
    Served served;
    TcpLink tcp(served.sim.tcpPort());
    ASSERT_TRUE(tcp.connected);
    EXPECT_EQ(tcp.exchange(std::string(100000, '0')), "NAK\r\n");
    EXPECT_EQ(tcp.exchange("C21A07FFFFF007CA"), "C11A07FFFFF007A9017010B900602E\r\n");
    std::vector<std::string> log = served.sim.requestLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].size(), 4096u);
}

TEST(SimTransport, RequestLogKeepsEveryLineInOrderInMemoryAndInTheFile)
{
    Served served;
    const std::string file = served.dir.file("requests.log");
    std::string error;
    ASSERT_TRUE(served.sim.setLogFile(file, error)) << error;
    TcpLink tcp(served.sim.tcpPort());
    PtyLink pty(served.sim.ptyPath());
    tcp.exchange("*");
    pty.exchange("C21A07FFFFF007CA");
    tcp.send("\r\n");  // an empty line gets no reply but is logged
    tcp.receive(200);
    tcp.exchange("C21a07fffff007ca");
    const std::vector<std::string> expected = {"*", "C21A07FFFFF007CA", "", "C21a07fffff007ca"};
    EXPECT_EQ(served.sim.requestLog(), expected);
    EXPECT_EQ(readFile(file), "*\nC21A07FFFFF007CA\n\nC21a07fffff007ca\n");
    served.sim.clearRequestLog();
    EXPECT_TRUE(served.sim.requestLog().empty());
    EXPECT_FALSE(served.sim.setLogFile(served.dir.file("no/such/dir/log"), error));
    EXPECT_NE(error.find("no/such/dir/log"), std::string::npos) << error;
}

TEST(SimTransport, StopEndsServingAndRemovesOnlyItsOwnLink)
{
    TempDir dir;
    const std::string link = dir.file("ttySIM");
    std::uint16_t port = 0;
    {
        gwsim::Simulator sim(gwsim::demoConfig());
        std::string error;
        ASSERT_TRUE(sim.listenTcp(0, error)) << error;
        ASSERT_TRUE(sim.openPty(link, error)) << error;
        port = sim.tcpPort();
        sim.start();
        sim.stop();
        sim.start();  // serves again after a stop
        TcpLink tcp(port);
        EXPECT_EQ(tcp.exchange("*").substr(0, 2), "C1");
    }
    struct stat info{};
    EXPECT_NE(::lstat(link.c_str(), &info), 0) << "the link is gone";
    TcpLink late(port);
    EXPECT_FALSE(late.connected);

    // A stale link of an earlier run is replaced; a file of the user is not.
    ASSERT_EQ(::symlink("/nonexistent", link.c_str()), 0);
    {
        gwsim::Simulator sim(gwsim::demoConfig());
        std::string error;
        EXPECT_TRUE(sim.openPty(link, error)) << error;
    }
    const std::string plain = dir.write("plain", "mine");
    gwsim::Simulator sim(gwsim::demoConfig());
    std::string error;
    EXPECT_FALSE(sim.openPty(plain, error));
    EXPECT_EQ(error, "Cannot link the pseudo-terminal as " + plain + ": it exists and is no symbolic link.");
    EXPECT_EQ(readFile(plain), "mine");
}

TEST(SimTransport, PortInUseIsReported)
{
    gwsim::Simulator first(gwsim::demoConfig());
    std::string error;
    ASSERT_TRUE(first.listenTcp(0, error));
    gwsim::Simulator second(gwsim::demoConfig());
    EXPECT_FALSE(second.listenTcp(first.tcpPort(), error));
    EXPECT_EQ(error.rfind("Cannot listen on 127.0.0.1:" + std::to_string(first.tcpPort()) + ": ", 0), 0u) << error;
}

}  // namespace
