// The TCP link against peers on the loopback interface: connecting, the
// port text (its refusal also through the real program), the 3 s timeout,
// closed and reset connections, and a request line that travels in one
// piece.
#include "Support/Capture.h"
#include "Support/ExpectRun.h"
#include "Links/TcpAddress.h"
#include "Links/TcpPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool readable(int fd, int waitMs)
{
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, waitMs) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

// A gateway stand-in listening on 127.0.0.1. Connections complete in the
// kernel's backlog, so the tests need no second thread: they open the
// client first and accept afterwards.
class Peer {
public:
    explicit Peer(std::uint16_t wanted = 0)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        struct sockaddr_in address;
        std::memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = htons(wanted);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener, 4) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(listener);
            listener = -1;
            return;
        }
        portNumber = ntohs(address.sin_port);
    }
    ~Peer()
    {
        closeConnection();
        if (listener >= 0)
            ::close(listener);
    }
    bool ok() const { return listener >= 0; }
    std::uint16_t port() const { return portNumber; }
    std::string interface() const { return "127.0.0.1:" + std::to_string(portNumber); }
    bool hasConnectionWaiting(int waitMs = 100) const { return readable(listener, waitMs); }
    bool accept()
    {
        if (!readable(listener, 3000))
            return false;
        connection = ::accept(listener, nullptr, nullptr);
        return connection >= 0;
    }
    void send(const std::string& bytes) const
    {
        ASSERT_EQ(::send(connection, bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
    }
    // For a sender that may outlive the client's end of the connection.
    bool sendUnlessClosed(const std::string& bytes) const
    {
        return ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL)
               == static_cast<ssize_t>(bytes.size());
    }
    // One recv of whatever arrived within the wait; empty when nothing did.
    std::string receiveOnce(int waitMs = 1000) const
    {
        if (!readable(connection, waitMs))
            return {};
        char buffer[4096];
        ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    // Everything until the client closes (bounded by the wait).
    std::string receiveUntilClosed(int waitMs = 2000) const
    {
        std::string out;
        for (int rounds = 0; rounds < 1000 && readable(connection, waitMs); ++rounds) {
            char buffer[4096];
            ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Closing with a zero linger time sends a reset instead of an orderly end.
    void reset()
    {
        struct linger hard = {1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        closeConnection();
    }
    void closeConnection()
    {
        if (connection >= 0)
            ::close(connection);
        connection = -1;
    }

private:
    int listener = -1;
    int connection = -1;
    std::uint16_t portNumber = 0;
};

// A port on which nobody listens (bound once, then given up).
std::uint16_t unusedPort()
{
    Peer peer;
    return peer.port();
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string unableToConnect(const std::string& name)
{
    return "durevu: Port: \"" + name + "\": Unable to connect to server.\n";
}

}  // namespace

TEST(TcpPort, ConnectsToNumericAddressAndKeepsTheWholeName)
{
    Peer peer;
    ASSERT_TRUE(peer.ok());
    TcpPort port;
    StdoutCapture out;
    ASSERT_TRUE(port.open(peer.interface().c_str()));
    EXPECT_EQ(out.text(), "");
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.name(), peer.interface());
    EXPECT_TRUE(peer.accept());
}

TEST(TcpPort, PortTextIsOneToFiveDigitsGivingOneTo65535)
{
    struct Case {
        std::string name;
        std::optional<std::uint16_t> port;  // none: refused
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:1", 1},
        {"127.0.0.1:65535", 65535},
        {"127.0.0.1:00080", 80},
        {"gateway:502", 502},  // the host text is the link's concern
        {":502", 502},
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:00000", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:104799", std::nullopt},  // 39263 in its low 16 bits
        {"127.0.0.1:066038", std::nullopt},  // six digits, however small
        {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:http", std::nullopt},
        {"127.0.0.1:39263x", std::nullopt},
        {"127.0.0.1: 39263", std::nullopt},
        {"127.0.0.1:39263 ", std::nullopt},
        {"127.0.0.1:+39263", std::nullopt},
        {"127.0.0.1:-1", std::nullopt},
        {"127.0.0.1:80:90", std::nullopt},
        {"127.0.0.1:0x50", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture out;
        const std::optional<TcpAddress> address = parseTcpAddress(c.name);
        if (c.port) {
            ASSERT_TRUE(address);
            EXPECT_EQ(address->port, *c.port);
            EXPECT_EQ(address->host, c.name.substr(0, c.name.find(':')));
            EXPECT_EQ(out.text(), "");
        } else {
            EXPECT_FALSE(address);
            EXPECT_EQ(out.text(), "durevu: Port: \"" + c.name + "\": Invalid port number.\n");
        }
    }
}

// A port text that is refused reaches nothing: the peer listening on the
// port that its low 16 bits or its leading digits would give sees no
// connection, and the program fails before it makes any.
TEST(TcpPort, RefusedPortTextConnectsNowhere)
{
    Peer peer;
    ASSERT_TRUE(peer.ok());
    const std::string port = std::to_string(peer.port());
    for (const std::string& text : {std::to_string(peer.port() + 65536), port + ":90", port + "x", " " + port,
                                    "+" + port}) {
        SCOPED_TRACE(text);
        const std::string name = "127.0.0.1:" + text;
        {
            TcpPort client;
            StdoutCapture out;
            EXPECT_FALSE(client.open(name.c_str()));
            EXPECT_EQ(out.text(), "durevu: Port: \"" + name + "\": Invalid port number.\n");
            EXPECT_FALSE(client.isOpen());
            EXPECT_EQ(client.name(), "");
        }
        expectRun({"gateway", name}, "durevu: Port: \"" + name + "\": Invalid port number.\n", 1, 10);
        EXPECT_FALSE(peer.hasConnectionWaiting());
    }
}

TEST(TcpPort, ConnectFailuresPrintUnableToConnect)
{
    Peer peer;
    ASSERT_TRUE(peer.ok());
    const std::string port = std::to_string(peer.port());
    const std::vector<std::string> names = {
        "127.0.0.1:" + std::to_string(unusedPort()),  // refused
        "localhost:" + port,                          // names are not looked up
        ":" + port,                                   // no host
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TcpPort client;
        StdoutCapture out;
        EXPECT_FALSE(client.open(name.c_str()));
        EXPECT_EQ(out.text(), unableToConnect(name));
        EXPECT_FALSE(client.isOpen());
        EXPECT_EQ(client.name(), "");
    }
    EXPECT_FALSE(peer.hasConnectionWaiting());
}

TEST(TcpPort, NameWithoutColonFailsSilently)
{
    TcpPort client;
    StdoutCapture out;
    EXPECT_FALSE(client.open("127.0.0.1"));
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(client.isOpen());
}

TEST(TcpPort, FailedReopenKeepsTheLastGoodName)
{
    Peer peer;
    ASSERT_TRUE(peer.ok());
    TcpPort client;
    ASSERT_TRUE(client.open(peer.interface().c_str()));
    const std::string refused = "127.0.0.1:" + std::to_string(unusedPort());
    StdoutCapture out;
    EXPECT_FALSE(client.open(refused.c_str()));
    EXPECT_EQ(out.text(), unableToConnect(refused));
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(client.name(), peer.interface());
}

TEST(TcpPort, SilentGatewayCostsOneTimeoutThenFailsAtOnce)
{
    Peer peer;
    ASSERT_TRUE(peer.ok());
    TcpPort client;
    ASSERT_TRUE(client.open(peer.interface().c_str()));
    ASSERT_TRUE(peer.accept());

    StdoutCapture out;
    client.writeByte('*');
    UInt08 byte = 0x55;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.readByte(byte), LinkRead::Silence);
    const double first = secondsSince(start);
    EXPECT_GT(first, 2.5);
    EXPECT_LT(first, 6.0);
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(client.name(), peer.interface());

    client.writeByte('*');
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.readByte(byte), LinkRead::ReceiveError);
    // Not a second timeout: far less than the first one took.
    EXPECT_LT(secondsSince(start), first / 2);
    EXPECT_EQ(out.text(), "durevu: Socket receive failure.\n");
    EXPECT_EQ(peer.receiveUntilClosed(), "*");
}

// Within an exchange the reply's deadline ends the read, however the peer
// dribbles; the link is closed as after any timeout. The peer dribbles far
// longer than the deadline and notes whether it ran out of blanks before the
// read ended: the deadline ended the read, not the peer's last blank.
TEST(TcpPort, DribblingGatewayMeetsTheReplysDeadline)
{
    Peer peer;
    ASSERT_TRUE(peer.ok());
    TcpPort client(LinkTimeouts::forAnswerTimeout(std::chrono::milliseconds(2000)));
    ASSERT_TRUE(client.open(peer.interface().c_str()));
    ASSERT_TRUE(peer.accept());

    StdoutCapture out;
    client.beginReply();
    UInt08 byte = 0x55;
    LinkRead read = LinkRead::Byte;
    std::size_t bytes = 0;
    std::atomic<bool> readEnded{false};
    bool ranOut = true;
    // One blank every 50 ms for up to a minute: the link never falls silent.
    std::thread dribble([&] {
        for (int i = 0; i < 1200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (readEnded || !peer.sendUnlessClosed(" ")) {
                ranOut = false;
                return;
            }
        }
    });
    for (int i = 0; i < 2000 && read == LinkRead::Byte; ++i) {
        read = client.readByte(byte);
        bytes += read == LinkRead::Byte ? 1 : 0;
    }
    readEnded = true;
    dribble.join();
    EXPECT_EQ(read, LinkRead::Deadline);
    EXPECT_GE(bytes, 1u);
    EXPECT_FALSE(ranOut);
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(out.text(), "durevu: Socket receive failure.\n");
}

// Once a stray came within a reply's time, the peer has shown it is there:
// the deadline ends the read without a message and leaves the link open,
// and so does the wait for a late reply. The next reply's deadline closes
// the link again as any timeout does.
TEST(TcpPort, DeadlineAfterAStrayOrInALateWaitKeepsTheLinkQuietlyOpen)
{
    Peer peer;
    ASSERT_TRUE(peer.ok());
    TcpPort client(LinkTimeouts::forAnswerTimeout(std::chrono::milliseconds(300)));
    ASSERT_TRUE(client.open(peer.interface().c_str()));
    ASSERT_TRUE(peer.accept());

    auto quiet = std::make_unique<StdoutCapture>();
    UInt08 byte = 0x55;
    client.beginReply();
    peer.send("C11A08\r\n");
    for (char expected : std::string("C11A08\r\n")) {
        ASSERT_EQ(client.readByte(byte), LinkRead::Byte);
        EXPECT_EQ(byte, static_cast<UInt08>(expected));
    }
    client.replyRefused();
    EXPECT_EQ(client.readByte(byte), LinkRead::Deadline);
    EXPECT_TRUE(client.isOpen());

    client.purge();
    client.beginLateWait(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    EXPECT_EQ(client.readByte(byte), LinkRead::Deadline);
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(quiet->text(), "");
    quiet.reset();

    StdoutCapture out;
    client.purge();
    client.beginReply();
    EXPECT_EQ(client.readByte(byte), LinkRead::Deadline);
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(out.text(), "durevu: Socket receive failure.\n");
}

TEST(TcpPort, PeerThatClosesEndsTheLink)
{
    Peer peer;
    ASSERT_TRUE(peer.ok());
    TcpPort client;
    ASSERT_TRUE(client.open(peer.interface().c_str()));
    ASSERT_TRUE(peer.accept());
    peer.send("C0");
    peer.closeConnection();

    StdoutCapture out;
    UInt08 byte = 0;
    ASSERT_EQ(client.readByte(byte), LinkRead::Byte);
    EXPECT_EQ(byte, 'C');
    ASSERT_EQ(client.readByte(byte), LinkRead::Byte);
    EXPECT_EQ(byte, '0');
    byte = 0x55;
    EXPECT_EQ(client.readByte(byte), LinkRead::PeerClosed);
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(client.readByte(byte), LinkRead::ReceiveError);
    EXPECT_EQ(byte, 0x55);  // a closed link leaves the byte alone
    EXPECT_EQ(out.text(), "durevu: Connection closed by server.\n");
}

TEST(TcpPort, PeerResetWhileWeSendPrintsBothLinesAndCloses)
{
    Peer peer;
    ASSERT_TRUE(peer.ok());
    TcpPort client;
    ASSERT_TRUE(client.open(peer.interface().c_str()));
    ASSERT_TRUE(peer.accept());
    peer.reset();
    ::usleep(100 * 1000);  // let the reset reach our socket

    StdoutCapture out;
    for (char c : std::string("C21A07FFFFF007CA\r\n"))
        client.writeByte(static_cast<UInt08>(c));
    UInt08 byte = 0x55;
    EXPECT_EQ(client.readByte(byte), LinkRead::ReceiveError);
    EXPECT_FALSE(client.isOpen());
    const std::string name = peer.interface();
    EXPECT_EQ(out.text(), "durevu: Port: \"" + name + "\": Socket send failure.\n"
                          "durevu: Port: \"" + name + "\": Send data failure.\n");
    // Whatever follows is dropped without further messages or signals.
    StdoutCapture later;
    client.writeByte('x');
    EXPECT_EQ(client.readByte(byte), LinkRead::ReceiveError);
    client.close();
    EXPECT_EQ(later.text(), "");
}

TEST(TcpPort, RequestLineLeavesInOnePiece)
{
    Peer peer;
    ASSERT_TRUE(peer.ok());
    TcpPort client;
    ASSERT_TRUE(client.open(peer.interface().c_str()));
    ASSERT_TRUE(peer.accept());

    // The longest request: a write of 64 bytes, 144 digits and CR LF.
    const std::string line = std::string(144, '7') + "\r\n";
    client.writeBytes(reinterpret_cast<const UInt08*>(line.data()), line.size());
    EXPECT_EQ(peer.receiveOnce(), line);
    client.purge();  // nothing sent is taken back

    peer.send("R");
    UInt08 byte = 0;
    ASSERT_EQ(client.readByte(byte), LinkRead::Byte);
    EXPECT_EQ(byte, 'R');
}

TEST(TcpPort, WrittenBytesReachThePeerBeforeTheClose)
{
    Peer peer;
    ASSERT_TRUE(peer.ok());
    TcpPort client;
    ASSERT_TRUE(client.open(peer.interface().c_str()));
    ASSERT_TRUE(peer.accept());
    for (char c : std::string("*\r\n"))
        client.writeByte(static_cast<UInt08>(c));
    client.close();
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(peer.receiveUntilClosed(), "*\r\n");
}

TEST(TcpPort, ClosedPortIsHarmless)
{
    TcpPort client;
    StdoutCapture out;
    UInt08 byte = 0x55;
    client.writeByte('x');
    client.purge();
    EXPECT_EQ(client.readByte(byte), LinkRead::ReceiveError);
    EXPECT_EQ(byte, 0x55);
    client.close();
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(client.name(), "");
    EXPECT_EQ(out.text(), "");
}

// A reply may come in pieces, each its own recv: the bytes of every piece
// come out in order, whatever the earlier piece left in the buffer.
TEST(TcpPort, ReplyInTwoPiecesComesOutWhole)
{
    Peer peer;
    ASSERT_TRUE(peer.ok());
    TcpPort client;
    ASSERT_TRUE(client.open(peer.interface().c_str()));
    ASSERT_TRUE(peer.accept());
    const std::vector<std::string> pieces = {"C11A07FFFFF007A90170", "10B9", "00602E\r\n"};
    std::string got;
    for (const std::string& piece : pieces) {
        peer.send(piece);
        UInt08 byte = 0;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            ASSERT_EQ(client.readByte(byte), LinkRead::Byte);
            got.push_back(static_cast<char>(byte));
        }
    }
    EXPECT_EQ(got, pieces[0] + pieces[1] + pieces[2]);
}

// The LF behind a reply's CR is taken when it is there, in the same piece
// or in the next one; any other byte behind the CR, and nothing at all, is
// left to the next read.
TEST(TcpPort, LineFeedBehindTheCarriageReturnIsTakenAndNothingElse)
{
    struct Case {
        const char* what;
        std::string reply;  // the piece that ends with or holds the CR
        std::string later;  // a second piece, sent after the CR was read
        bool taken;
        char next;          // what the following read gives; 0 for nothing
    };
    const std::vector<Case> cases = {
        {"LF in the same piece", "AB\r\nZ", "", true, 'Z'},
        {"LF starting the next piece", "AB\r", "\nZ", true, 'Z'},
        {"other byte in the same piece", "AB\rQ", "", false, 'Q'},
        {"other byte starting the next piece", "AB\r", "Q", false, 'Q'},
        {"nothing behind the CR", "AB\r", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer;
        ASSERT_TRUE(peer.ok());
        TcpPort client(LinkTimeouts::forAnswerTimeout(std::chrono::milliseconds(300)));
        ASSERT_TRUE(client.open(peer.interface().c_str()));
        ASSERT_TRUE(peer.accept());
        peer.send(c.reply);
        UInt08 byte = 0;
        for (char expected : std::string("AB\r")) {
            ASSERT_EQ(client.readByte(byte), LinkRead::Byte);
            EXPECT_EQ(byte, static_cast<UInt08>(expected));
        }
        if (!c.later.empty()) {
            peer.send(c.later);
            ::usleep(50 * 1000);
        }
        StdoutCapture out;
        EXPECT_EQ(client.takeIfNext('\n'), c.taken);
        if (c.next != 0) {
            ASSERT_EQ(client.readByte(byte), LinkRead::Byte);
            EXPECT_EQ(byte, static_cast<UInt08>(c.next));
        } else {
            EXPECT_EQ(client.readByte(byte), LinkRead::Silence);
        }
    }
}
