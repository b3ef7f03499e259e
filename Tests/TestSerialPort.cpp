// The serial link on a real pseudo-terminal: line settings, blocking reads
// with the 1 s gap, purging, reopening, failures and the closed port.
#include "Support/Capture.h"
#include "Links/LinkSupport.h"
#include "Links/SerialPort.h"
#include "Ground/Trace.h"
#include "Support/Process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The master side of a pseudo-terminal plays the gateway.
class Pty {
public:
    Pty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slave = ::ptsname(master);
    }
    ~Pty() { closeMaster(); }
    bool ok() const { return master >= 0 && !slave.empty(); }
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    void send(const std::string& bytes) const
    {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Everything the port sent that arrives within the wait.
    std::string received(int waitMs = 200) const
    {
        std::string out;
        for (int rounds = 0; rounds < 1000; ++rounds) {
            struct pollfd p = {master, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0 || !(p.revents & POLLIN))
                break;
            char buffer[512];
            ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(n));
            waitMs = 50;
        }
        return out;
    }

    int master = -1;
    std::string slave;
};

// The descriptors of this process that are open on the given path.
std::vector<int> descriptorsOn(const std::string& path)
{
    std::vector<int> found;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        std::error_code error;
        const auto target = std::filesystem::read_symlink(link, error);
        if (!error && target == path)
            found.push_back(fd);
    }
    return found;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(SerialPort, OpenAppliesRaw57600LineSettings)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port;
    ASSERT_TRUE(port.open(pty.slave.c_str()));
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.name(), pty.slave);

    // Read through the port's own descriptor: the line is taken exclusively,
    // so a user who is not root could not open a second one.
    const std::vector<int> fds = descriptorsOn(pty.slave);
    ASSERT_EQ(fds.size(), 1u);
    struct termios settings;
    ASSERT_EQ(::tcgetattr(fds[0], &settings), 0);
    EXPECT_EQ(settings.c_cflag, 0x18B1u);
    EXPECT_EQ(settings.c_cflag, static_cast<tcflag_t>(B57600 | CS8 | CLOCAL | CREAD));
    EXPECT_EQ(settings.c_iflag, static_cast<tcflag_t>(IGNPAR));
    EXPECT_EQ(settings.c_oflag, 0u);
    EXPECT_EQ(settings.c_lflag, 0u);
    EXPECT_EQ(settings.c_cc[VMIN], 0);
    EXPECT_EQ(settings.c_cc[VTIME], 10);
}

TEST(SerialPort, DescriptorIsBlockingAndOwnedByUsAfterOpen)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port;
    ASSERT_TRUE(port.open(pty.slave.c_str()));
    const std::vector<int> fds = descriptorsOn(pty.slave);
    ASSERT_EQ(fds.size(), 1u);
    const int flags = ::fcntl(fds[0], F_GETFL);
    ASSERT_GE(flags, 0);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
    EXPECT_EQ(::fcntl(fds[0], F_GETOWN), ::getpid());
}

TEST(SerialPort, SilentPeerCostsAboutOneSecondOfSilenceAndLeavesTheByte)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port;
    ASSERT_TRUE(port.open(pty.slave.c_str()));
    UInt08 byte = 0x55;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.readByte(byte), LinkRead::Silence);
    const double elapsed = secondsSince(start);
    EXPECT_EQ(byte, 0x55);
    EXPECT_GT(elapsed, 0.8);
    EXPECT_LT(elapsed, 3.0);
    EXPECT_TRUE(port.isOpen());  // a timeout is no link failure on a serial line
}

TEST(SerialPort, EveryByteValuePassesUnchangedBothWays)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port;
    ASSERT_TRUE(port.open(pty.slave.c_str()));
    std::string all;
    for (int value = 0; value < 256; ++value)
        all.push_back(static_cast<char>(value));

    for (char c : all)
        port.writeByte(static_cast<UInt08>(c));
    EXPECT_EQ(pty.received(), all);

    pty.send(all);
    std::string got;
    UInt08 byte = 0;
    for (std::size_t i = 0; i < all.size() && port.readByte(byte) == LinkRead::Byte; ++i)
        got.push_back(static_cast<char>(byte));
    EXPECT_EQ(got, all);
}

TEST(SerialPort, PurgeDiscardsWaitingInput)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port;
    ASSERT_TRUE(port.open(pty.slave.c_str()));
    pty.send("stale reply\r\n");
    ::usleep(100 * 1000);
    port.purge();
    pty.send("Z");
    UInt08 byte = 0;
    ASSERT_EQ(port.readByte(byte), LinkRead::Byte);
    EXPECT_EQ(byte, 'Z');
}

TEST(SerialPort, OpenDiscardsInputThatWasWaiting)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // Keep the slave open so that the bytes are queued before our open.
    const int holder = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    pty.send("old");
    ::usleep(100 * 1000);
    SerialPort port;
    ASSERT_TRUE(port.open(pty.slave.c_str()));
    ::close(holder);
    pty.send("N");
    UInt08 byte = 0;
    ASSERT_EQ(port.readByte(byte), LinkRead::Byte);
    EXPECT_EQ(byte, 'N');
}

// The tail of a reply meant for a run that was killed may still be on its
// way when the next run opens the line: open waits until the line has been
// quiet for a moment and throws away what came before, and says so in the
// trace.
TEST(SerialPort, OpenWaitsForAQuietLineAndDiscardsWhatCameBefore)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    TempDir dir;
    ASSERT_TRUE(Trace::start(dir.file("trace"), "durevu", "test", {}));
    std::atomic<int> sent{0};
    std::thread chatter([&] {
        // One byte every 2 ms for 100 ms: never quiet long enough.
        for (int i = 0; i < 50; ++i) {
            pty.send("x");
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Some of it has come before the open, however late the chatter starts.
    for (int i = 0; i < 10000 && sent < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = std::chrono::steady_clock::now();
    SerialPort port;
    const bool opened = port.open(pty.slave.c_str());
    const double took = secondsSince(start);
    const std::string traced = readFile(dir.file("trace"));
    chatter.join();
    ASSERT_TRUE(opened);
    // Even a quiet line costs the wait once.
    EXPECT_GE(took, 0.02);
    // What came during the wait was thrown away and recorded as such.
    EXPECT_NE(traced.find(" purged "), std::string::npos) << traced;
    port.purge();
    Trace::stop();
    pty.send("N");
    UInt08 byte = 0;
    ASSERT_EQ(port.readByte(byte), LinkRead::Byte);
    EXPECT_EQ(byte, 'N');
}

TEST(SerialPort, PurgeCountIsWrittenInWordsThatFit)
{
    TempDir dir;
    ASSERT_TRUE(Trace::start(dir.file("trace"), "durevu", "test", {}));
    LinkSupport::tracePurged(0);
    LinkSupport::tracePurged(1);
    LinkSupport::tracePurged(2);
    Trace::stop();
    const std::string trace = readFile(dir.file("trace"));
    EXPECT_NE(trace.find(" purged 1 byte\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" purged 2 bytes\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(" purged 0"), std::string::npos) << trace;
}

TEST(SerialPort, MissingNamePrintsOpenFailure)
{
    const std::vector<std::string> names = {"COM4", "/nonexistent/ttyS9", ""};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        SerialPort port;
        StdoutCapture out;
        EXPECT_FALSE(port.open(name.c_str()));
        EXPECT_EQ(out.text(), "durevu: Port: \"" + name + "\": Open failure.\n");
        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(port.name(), "");
    }
}

TEST(SerialPort, FileThatIsNoTerminalFailsWithoutLeakingItsDescriptor)
{
    TempDir dir;
    const std::string path = dir.write("ttyS0", "not a terminal");
    SerialPort port;
    StdoutCapture out;
    EXPECT_FALSE(port.open(path.c_str()));
    EXPECT_EQ(out.text(), "durevu: Port: \"" + path + "\": Open failure.\n");
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(descriptorsOn(path).empty());
}

TEST(SerialPort, FailedReopenKeepsTheEarlierNameAndEndsClosed)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port;
    ASSERT_TRUE(port.open(pty.slave.c_str()));
    StdoutCapture out;
    EXPECT_FALSE(port.open("COM4"));
    EXPECT_EQ(out.text(), "durevu: Port: \"COM4\": Open failure.\n");
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.name(), pty.slave);
    EXPECT_TRUE(descriptorsOn(pty.slave).empty());
}

TEST(SerialPort, ReopenPurgesAndClosesTheOldDescriptor)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port;
    ASSERT_TRUE(port.open(pty.slave.c_str()));
    // A pseudo-terminal hands written bytes over at once, so only the input
    // side of the purge can be seen here.
    pty.send("reply to the old request");
    ::usleep(100 * 1000);
    ASSERT_TRUE(port.open(pty.slave.c_str()));
    EXPECT_EQ(descriptorsOn(pty.slave).size(), 1u);
    pty.send("N");
    UInt08 byte = 0;
    ASSERT_EQ(port.readByte(byte), LinkRead::Byte);
    EXPECT_EQ(byte, 'N');
    port.writeByte('k');
    EXPECT_EQ(pty.received(), "k");
}

TEST(SerialPort, ClosedPortIsHarmless)
{
    SerialPort fresh;
    EXPECT_FALSE(fresh.isOpen());
    EXPECT_EQ(fresh.name(), "");

    Pty pty;
    ASSERT_TRUE(pty.ok());
    // A read that waited would wait a whole minute of silence.
    SerialPort port(LinkTimeouts::forAnswerTimeout(std::chrono::seconds(60)));
    ASSERT_TRUE(port.open(pty.slave.c_str()));
    port.close();
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.name(), pty.slave);
    EXPECT_TRUE(descriptorsOn(pty.slave).empty());

    StdoutCapture out;
    UInt08 byte = 0x55;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.readByte(byte), LinkRead::ReceiveError);
    EXPECT_LT(secondsSince(start), 30.0);
    EXPECT_EQ(byte, 0x55);
    port.writeByte('x');
    port.purge();
    port.close();
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(port.isOpen());
}

TEST(SerialPort, WriteToALostLineSaysSoOnceAndClosesThePort)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // A read that waited would wait a whole minute of silence.
    SerialPort port(LinkTimeouts::forAnswerTimeout(std::chrono::seconds(60)));
    ASSERT_TRUE(port.open(pty.slave.c_str()));
    pty.closeMaster();  // the line is gone: writes fail from now on
    StdoutCapture out;
    port.writeByte('x');
    EXPECT_FALSE(port.isOpen());
    UInt08 byte = 0x55;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.readByte(byte), LinkRead::ReceiveError);
    port.writeByte('y');
    EXPECT_LT(secondsSince(start), 30.0);
    EXPECT_EQ(out.text(), "durevu: Port: \"" + pty.slave + "\": Line lost.\n");
}

TEST(SerialPort, ReadFromALostLineSaysSoOnceAndClosesThePort)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // A read that waited would wait a whole minute of silence.
    SerialPort port(LinkTimeouts::forAnswerTimeout(std::chrono::seconds(60)));
    ASSERT_TRUE(port.open(pty.slave.c_str()));
    pty.closeMaster();  // the far side hangs up
    StdoutCapture out;
    UInt08 byte = 0x55;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.readByte(byte), LinkRead::LineLost);
    EXPECT_EQ(byte, 0x55);
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.readByte(byte), LinkRead::ReceiveError);
    EXPECT_LT(secondsSince(start), 30.0);
    EXPECT_EQ(out.text(), "durevu: Port: \"" + pty.slave + "\": Line lost.\n");
}

// A line that is no pseudo-terminal is taken for this process alone while
// it is open and given free at the close; a pseudo-terminal is never taken
// so (a killed run would lock out the next). The master side of a new
// pseudo-terminal, opened through a /dev/ptmx that lives on no devpts file
// system, is such a line.
TEST(SerialPort, LineThatIsNoPseudoTerminalIsTakenExclusivelyUntilTheClose)
{
    struct statfs fileSystem;
    if (::statfs("/dev/ptmx", &fileSystem) != 0 || fileSystem.f_type == 0x1cd1)
        GTEST_SKIP() << "/dev/ptmx is a pseudo-terminal's own file here";
    SerialPort port;
    ASSERT_TRUE(port.open("/dev/ptmx"));
    const std::vector<int> fds = descriptorsOn("/dev/ptmx");
    ASSERT_EQ(fds.size(), 1u);
    int exclusive = -1;
    ASSERT_EQ(::ioctl(fds[0], TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    const int kept = ::dup(fds[0]);
    ASSERT_GE(kept, 0);
    port.close();
    EXPECT_EQ(::ioctl(kept, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(kept);

    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(port.open(pty.slave.c_str()));
    const std::vector<int> slaveFds = descriptorsOn(pty.slave);
    ASSERT_EQ(slaveFds.size(), 1u);
    ASSERT_EQ(::ioctl(slaveFds[0], TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

// The LF behind a reply's CR is taken when it is there, read already or
// arriving at once; any other byte behind the CR, and nothing at all, is
// left to the next read.
TEST(SerialPort, LineFeedBehindTheCarriageReturnIsTakenAndNothingElse)
{
    struct Case {
        const char* what;
        std::string reply;  // sent before the CR is read
        std::string later;  // sent after the CR was read, before takeIfNext
        bool taken;
        char next;          // what the following read gives; 0 for silence
    };
    const std::vector<Case> cases = {
        {"LF read with the CR", "AB\r\nZ", "", true, 'Z'},
        {"LF arriving after the CR", "AB\r", "\nZ", true, 'Z'},
        {"other byte read with the CR", "AB\rQ", "", false, 'Q'},
        {"other byte arriving after the CR", "AB\r", "Q", false, 'Q'},
        {"nothing behind the CR", "AB\r", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        SerialPort port(LinkTimeouts::forAnswerTimeout(std::chrono::milliseconds(300)));
        ASSERT_TRUE(port.open(pty.slave.c_str()));
        pty.send(c.reply);
        UInt08 byte = 0;
        for (char expected : std::string("AB\r")) {
            ASSERT_EQ(port.readByte(byte), LinkRead::Byte);
            EXPECT_EQ(byte, static_cast<UInt08>(expected));
        }
        if (!c.later.empty()) {
            pty.send(c.later);
            ::usleep(50 * 1000);
        }
        EXPECT_EQ(port.takeIfNext('\n'), c.taken);
        if (c.next != 0) {
            ASSERT_EQ(port.readByte(byte), LinkRead::Byte);
            EXPECT_EQ(byte, static_cast<UInt08>(c.next));
        } else {
            EXPECT_EQ(port.readByte(byte), LinkRead::Silence);
        }
    }
}
