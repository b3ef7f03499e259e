// The client client against the gateway simulator, over TCP and over a
// pseudo-terminal: every service call, what it sends, and how it fails.
#include "Support/Capture.h"
#include "Support/FakeLink.h"
#include "Support/Link.h"
#include "Support/SimFrames.h"
#include "RavUze/Frame.h"
#include "RavUze/RavUze.h"

#include "Ground/RunLog.h"
#include "GatewaySim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const std::string LongLabel(61, 'L');  // no zero byte among its 61 bytes

std::string busConfig(const std::string& absent = "nonframe")
{
    std::string labelHex;
    for (char c : LongLabel) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
        labelHex += pair;
    }
    return "absent " + absent + "\n"
           "device 26.1 gateway\n"
           "application A90100 V2.1 B90010\n"
           "loader A00001 V1.0 B90010\n"
           "label Gateway hall 3\n"
           "device 26.7\n"
           "application A90170 V1.0 B90060\n"
           "loader A00005 V0.1 B90060\n"
           "label Kitchen\n"
           "memory 000100 12 34 56 78\n"
           "device 26.8\n"
           "application A90171 V1.2 B90060\n"
           "loader A00005 V0.1 B90060\n"
           "label-hex " + labelHex + "\n"
           "device 26.9\n"
           "application A90171 V1.2 B90060\n"
           "loader A00005 V0.1 B90060\n"
           "label-hex 00414243\n";
}

const std::string GatewayInLoaderConfig =
    "device 26.1 gateway\n"
    "application A90100 V2.1 B90010\n"
    "loader A00001 V1.0 B90010\n"
    "label Gateway hall 3\n"
    "state loader\n";

const PexAddress Gateway(26, 1);
const PexAddress Kitchen(26, 7);
const PexAddress LongLabelled(26, 8);
const PexAddress Unlabelled(26, 9);
const PexAddress Absent(26, 99);

PexTypePlate plate(const char* application, const char* version, const char* board)
{
    return PexTypePlate(PexApplicationType(application), PexVersion(version), PexBoardType(board));
}

std::string line(const PexMessage& request)
{
    return RavUzeFrame::encodeRequest(request);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A simulator on the chosen link and a client to talk to it. The client is
// declared last so that it closes before the simulator stops.
struct Rig {
    bool serve(const std::string& configText, Link link)
    {
        gwsim::Config config;
        std::string error;
        if (!gwsim::parseConfig(configText, config, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        sim = std::make_unique<gwsim::Simulator>(config);
        const bool listening =
            link == Link::Tcp ? sim->listenTcp(0, error) : sim->openPty("", error);
        if (!listening) {
            ADD_FAILURE() << error;
            return false;
        }
        interface = link == Link::Tcp ? sim->tcpInterface() : sim->ptyPath();
        sim->start();
        client.setTimeouts(timeouts);
        return client.open(interface);
    }

    void fault(gwsim::FaultKind kind, gwsim::Access access, int times = 1)
    {
        gwsim::FaultRule rule;
        rule.kind = kind;
        rule.access = access;
        rule.times = times;
        sim->addFault(rule);
    }

    std::vector<std::string> log() const { return sim->requestLog(); }

    std::unique_ptr<gwsim::Simulator> sim;
    std::string interface;
    // Far above what an answer needs on a loaded machine; a test that needs
    // only that a timeout happens sets a short one, and the real ones are
    // proved where they matter.
    LinkTimeouts timeouts = LinkTimeouts::forAnswerTimeout(std::chrono::seconds(10));
    RavUze client;
};

class BusTest : public ::testing::TestWithParam<Link>, protected Rig {
protected:
    bool serve(const std::string& configText = busConfig()) { return Rig::serve(configText, GetParam()); }
};

std::string linkTestName(const ::testing::TestParamInfo<Link>& info)
{
    return linkName(info.param);
}

}  // namespace

TEST_P(BusTest, OpenKeepsTheInterfaceNameAndCloseClearsIt)
{
    ASSERT_TRUE(serve());
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(client.name(), interface);
    client.close();
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(client.name(), "");
    ASSERT_TRUE(client.open(interface.c_str()));
    EXPECT_TRUE(client.callTypePlate(Kitchen).isValid());
}

TEST_P(BusTest, TransceiveReadsAndWritesServiceMemory)
{
    ASSERT_TRUE(serve());
    const PexMessage read(Kitchen, 0x000100, 4);
    const PexMessage reply = client.transceive(read);
    ASSERT_TRUE(reply.isValid());
    EXPECT_EQ(reply.data(), (ByteVector{0x12, 0x34, 0x56, 0x78}));

    // The longest request there is: 64 data bytes, 144 digits.
    ByteVector bytes(64);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<UInt08>(i * 7 + 3);
    const PexMessage write(Kitchen, 0x000200, bytes);
    const PexMessage ack = client.transceive(write);
    ASSERT_TRUE(ack.isValid());
    EXPECT_EQ(ack.access(), PexService::Write);
    const PexMessage back = client.transceive(PexMessage(Kitchen, 0x000200, 64));
    ASSERT_TRUE(back.isValid());
    EXPECT_EQ(back.data(), bytes);

    EXPECT_EQ(log(), (std::vector<std::string>{line(read), line(write),
                                               line(PexMessage(Kitchen, 0x000200, 64))}));
}

TEST_P(BusTest, InvalidRequestSendsAnEmptyLineAndFails)
{
    ASSERT_TRUE(serve());
    StdoutCapture out;
    EXPECT_FALSE(client.transceive(PexMessage(Kitchen, 0x000100, 0)).isValid());
    EXPECT_EQ(log(), (std::vector<std::string>{""}));
    // The gateway has nothing to say to an empty line; over TCP the silence
    // ends the link like any other.
    EXPECT_EQ(out.text(), GetParam() == Link::Tcp ? "durevu: Socket receive failure.\n" : "");
}

TEST_P(BusTest, CallTypePlateDecodesTheDevicesPlate)
{
    ASSERT_TRUE(serve());
    EXPECT_EQ(client.callTypePlate(Kitchen), plate("A90170", "V1.0", "B90060"));
    EXPECT_EQ(log(), (std::vector<std::string>{"C21A07FFFFF007CA"}));
    EXPECT_FALSE(client.callTypePlate(Absent).isValid());
}

TEST_P(BusTest, QueryLabelTakesTheBytesUpToTheFirstZero)
{
    ASSERT_TRUE(serve());
    struct Case {
        PexAddress address;
        std::string label;
    };
    const std::vector<Case> cases = {
        {Kitchen, "Kitchen"},
        {LongLabelled, LongLabel},  // all 61 bytes when none is zero
        {Unlabelled, ""},           // a zero first byte
        {Absent, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toString());
        EXPECT_EQ(client.queryLabel(c.address), c.label);
    }
    EXPECT_EQ(log().front(), line(PexMessage(Kitchen, 0xFFFF00, 61)));
}

TEST_P(BusTest, GatewayGivesItsRecordWithLabel)
{
    ASSERT_TRUE(serve());
    const PexDevice gateway = client.gateway();
    ASSERT_TRUE(gateway.isValid());
    EXPECT_EQ(gateway.address(), Gateway);
    EXPECT_EQ(gateway.typePlate(), plate("A90100", "V2.1", "B90010"));
    EXPECT_EQ(gateway.label(), "Gateway hall 3");
    EXPECT_EQ(log(), (std::vector<std::string>{"*", line(PexMessage(Gateway, 0xFFFF00, 61))}));
}

TEST_P(BusTest, GatewayInItsProgramLoaderGetsNoLabelQuery)
{
    ASSERT_TRUE(serve(GatewayInLoaderConfig));
    const PexDevice gateway = client.gateway();
    ASSERT_TRUE(gateway.isValid());
    EXPECT_TRUE(gateway.typePlate().isProgramLoader());
    EXPECT_EQ(gateway.typePlate(), plate("A00001", "V1.0", "B90010"));
    EXPECT_EQ(gateway.label(), "");
    EXPECT_EQ(log(), (std::vector<std::string>{"*"}));
}

// The ways a reply frame arrives damaged: each still begins like a reply.
// Each with what the codec finds in a type plate reply so damaged.
struct Damage {
    const char* what;
    gwsim::FaultKind kind;
    RavUzeFrame::ReplyCheck check;
};
const std::vector<Damage> Damages = {
    {"wrong CRC", gwsim::FaultKind::BadCrc, RavUzeFrame::ReplyCheck::CheckValue},
    {"one character short", gwsim::FaultKind::Short, RavUzeFrame::ReplyCheck::Length},
    {"one character long", gwsim::FaultKind::Long, RavUzeFrame::ReplyCheck::Length},
    {"address digits no hex", gwsim::FaultKind::BadAddress, RavUzeFrame::ReplyCheck::NotHex},
    {"foreign characters", gwsim::FaultKind::Garbage, RavUzeFrame::ReplyCheck::NotHex},
    {"blank between two bytes", gwsim::FaultKind::Blank, RavUzeFrame::ReplyCheck::NotHex},
};

TEST_P(BusTest, DamagedGatewayReplyIsAskedOnceMoreAndTheSecondDecides)
{
    ASSERT_TRUE(serve());
    const std::string label = line(PexMessage(Gateway, 0xFFFF00, 61));
    for (const Damage& d : Damages) {
        SCOPED_TRACE(d.what);
        sim->clearFaults();
        sim->clearRequestLog();
        fault(d.kind, gwsim::Access::Query, 1);
        const PexDevice once = client.gateway();
        EXPECT_EQ(once.address(), Gateway);
        EXPECT_EQ(once.typePlate(), plate("A90100", "V2.1", "B90010"));
        EXPECT_EQ(once.label(), "Gateway hall 3");
        EXPECT_EQ(log(), (std::vector<std::string>{"*", "*", label}));

        // Damaged twice: the second reply decides, and there is no third.
        sim->clearFaults();
        sim->clearRequestLog();
        fault(d.kind, gwsim::Access::Query, 2);
        EXPECT_FALSE(client.gateway().isValid());
        EXPECT_EQ(log(), (std::vector<std::string>{"*", "*"}));
    }
}

TEST_P(BusTest, GatewayReplyThatIsNoFrameIsNotAskedAgain)
{
    ASSERT_TRUE(serve());
    fault(gwsim::FaultKind::NonFrame, gwsim::Access::Query, 1);
    EXPECT_FALSE(client.gateway().isValid());
    EXPECT_EQ(log(), (std::vector<std::string>{"*"}));
    // The link survived it.
    EXPECT_TRUE(client.gateway().isValid());
}

// A sound frame from another address passes every check: the query's answer
// names the gateway's address itself, so it cannot be told from a gateway
// that sits there. Its label is then asked at that address.
TEST_P(BusTest, GatewayAnswerFromAnotherAddressIsTakenAsItsAddress)
{
    ASSERT_TRUE(serve());
    fault(gwsim::FaultKind::OtherAddress, gwsim::Access::Query, 1);
    const PexDevice device = client.gateway();
    EXPECT_EQ(device.address(), PexAddress(26, 2));
    EXPECT_EQ(log(), (std::vector<std::string>{"*", line(PexMessage(PexAddress(26, 2), 0xFFFF00, 61))}));
}

TEST_P(BusTest, DamagedPlateOrLabelReplyIsAskedOnceMoreAndTheSecondDecides)
{
    ASSERT_TRUE(serve());
    const std::string plateRead = line(PexMessage(Kitchen, 0xFFFFF0, 7));
    const std::string labelRead = line(PexMessage(Kitchen, 0xFFFF00, 61));
    for (const Damage& d : Damages) {
        SCOPED_TRACE(d.what);
        sim->clearFaults();
        sim->clearRequestLog();
        fault(d.kind, gwsim::Access::Read, 1);
        PlateAnswer answer = client.callTypePlateAnswer(Kitchen);
        EXPECT_EQ(answer.plate, plate("A90170", "V1.0", "B90060"));
        EXPECT_EQ(answer.check, RavUzeFrame::ReplyCheck::Valid);
        fault(d.kind, gwsim::Access::Read, 1);
        EXPECT_EQ(client.queryLabel(Kitchen), "Kitchen");
        EXPECT_EQ(log(), (std::vector<std::string>{plateRead, plateRead, labelRead, labelRead}));

        sim->clearFaults();
        sim->clearRequestLog();
        fault(d.kind, gwsim::Access::Read, 2);
        answer = client.callTypePlateAnswer(Kitchen);
        EXPECT_FALSE(answer.plate.isValid());
        EXPECT_EQ(answer.check, d.check);
        fault(d.kind, gwsim::Access::Read, 2);
        EXPECT_EQ(client.queryLabel(Kitchen), "");
        EXPECT_EQ(log(), (std::vector<std::string>{plateRead, plateRead, labelRead, labelRead}));
    }
}

TEST_P(BusTest, PlateOrLabelReplyThatIsNoFrameIsNotAskedAgain)
{
    ASSERT_TRUE(serve());
    fault(gwsim::FaultKind::NonFrame, gwsim::Access::Read, 2);
    const PlateAnswer answer = client.callTypePlateAnswer(Kitchen);
    EXPECT_FALSE(answer.plate.isValid());
    EXPECT_EQ(answer.check, RavUzeFrame::ReplyCheck::NoFrame);
    EXPECT_EQ(client.queryLabel(Kitchen), "");
    EXPECT_EQ(log(), (std::vector<std::string>{line(PexMessage(Kitchen, 0xFFFFF0, 7)),
                                               line(PexMessage(Kitchen, 0xFFFF00, 61))}));
}

// A read of a service location may act in a device, and a start or a new
// address must not happen twice: transceive and the writes exchange once.
TEST_P(BusTest, TransceiveAndWritesAreNotRepeatedAfterADamagedReply)
{
    ASSERT_TRUE(serve());
    const PexMessage read(Kitchen, 0x000100, 4);
    const PexMessage write(Kitchen, 0x000100, ByteVector{0x55});
    const PexMessage start(Kitchen, 0xFFFFFA, ByteVector{RavUze::StartCode});
    const PexMessage move(Kitchen, 0xFFFFFC, ByteVector{26, 70});
    fault(gwsim::FaultKind::BadCrc, gwsim::Access::Any, 5);
    EXPECT_FALSE(client.transceive(read).isValid());
    EXPECT_FALSE(client.transceive(write).isValid());
    EXPECT_FALSE(client.enterProgramLoader(Kitchen));
    // The plate read at the new address (absent there) answers with no frame.
    EXPECT_FALSE(client.changePexAddress(Kitchen, PexAddress(26, 70)));
    EXPECT_EQ(log(), (std::vector<std::string>{line(read), line(write), line(start),
                                               line(PexMessage(PexAddress(26, 70), 0xFFFFF0, 7)), line(move)}));
}

TEST_P(BusTest, StartsSwitchTheDeviceAndPauseOneSecond)
{
    ASSERT_TRUE(serve());
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.enterProgramLoader(Kitchen));
    double elapsed = secondsSince(start);
    EXPECT_GT(elapsed, 0.95);
    EXPECT_LT(elapsed, 5.0);
    EXPECT_TRUE(sim->device({26, 7})->inLoader);
    EXPECT_EQ(client.callTypePlate(Kitchen), plate("A00005", "V0.1", "B90060"));

    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.enterApplication(Kitchen));
    elapsed = secondsSince(start);
    EXPECT_GT(elapsed, 0.95);
    EXPECT_LT(elapsed, 5.0);
    EXPECT_FALSE(sim->device({26, 7})->inLoader);

    const std::vector<std::string> sent = log();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], line(PexMessage(Kitchen, 0xFFFFFA, ByteVector{RavUze::StartCode})));
    EXPECT_EQ(sent[2], line(PexMessage(Kitchen, 0xFFFFF8, ByteVector{RavUze::StartCode})));
    EXPECT_EQ(RavUze::StartCode, gwsim::StartCode);
}

TEST_P(BusTest, UnacknowledgedStartReturnsWithoutPause)
{
    ASSERT_TRUE(serve());
    // A pause would be a minute: returning well within it shows there was
    // none, however loaded the machine is.
    client.setStartPause(std::chrono::seconds(60));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.enterApplication(Absent));
    EXPECT_FALSE(client.enterProgramLoader(Absent));
    EXPECT_LT(secondsSince(start), 30.0);
}

TEST_P(BusTest, ChangeAddressChecksTheNewAddressThenMovesTheDevice)
{
    ASSERT_TRUE(serve());
    const PexAddress moved(26, 70);
    EXPECT_TRUE(client.changePexAddress(Kitchen, moved));
    EXPECT_EQ(log(), (std::vector<std::string>{
                         line(PexMessage(moved, 0xFFFFF0, 7)),
                         line(PexMessage(Kitchen, 0xFFFFFC, ByteVector{26, 70})),
                     }));
    EXPECT_TRUE(client.callTypePlate(moved).isValid());
    EXPECT_FALSE(client.callTypePlate(Kitchen).isValid());
}

TEST_P(BusTest, ChangeAddressToAnOccupiedAddressFailsAfterOneRead)
{
    ASSERT_TRUE(serve());
    EXPECT_FALSE(client.changePexAddress(Kitchen, LongLabelled));
    EXPECT_EQ(log(), (std::vector<std::string>{line(PexMessage(LongLabelled, 0xFFFFF0, 7))}));
    EXPECT_TRUE(client.callTypePlate(Kitchen).isValid());
}

TEST_P(BusTest, ChangeAddressDecidesSomeCasesWithoutTraffic)
{
    ASSERT_TRUE(serve());
    struct Case {
        const char* what;
        PexAddress from;
        PexAddress to;
        bool result;
    };
    const std::vector<Case> cases = {
        {"same address", Kitchen, Kitchen, true},
        {"broadcast target device", Kitchen, PexAddress(26, 0), false},
        {"broadcast target net", Kitchen, PexAddress(0, 70), false},
        {"broadcast source", PexAddress(26, 0), PexAddress(26, 70), false},
        {"invalid target", Kitchen, PexAddress(), false},
        {"invalid source", PexAddress(255, 255), PexAddress(26, 70), false},
        {"both invalid", PexAddress(), PexAddress(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(client.changePexAddress(c.from, c.to), c.result);
    }
    EXPECT_TRUE(log().empty());
}

INSTANTIATE_TEST_SUITE_P(Links, BusTest, ::testing::Values(Link::Tcp, Link::Pty), linkTestName);

TEST(BusOnTcp, ReplyTimeoutEndsTheLinkAndTheNextCallOpensItAgain)
{
    Rig rig;
    rig.timeouts = LinkTimeouts();  // the default of 3 s
    ASSERT_TRUE(rig.serve(busConfig("silent"), Link::Tcp));
    StdoutCapture out;
    const auto start = std::chrono::steady_clock::now();
    const PlateAnswer silence = rig.client.callTypePlateAnswer(Absent);
    EXPECT_FALSE(silence.plate.isValid());
    EXPECT_EQ(silence.check, RavUzeFrame::ReplyCheck::NoLine);
    const double first = secondsSince(start);
    EXPECT_GT(first, 2.5);
    EXPECT_LT(first, 6.0);
    EXPECT_FALSE(rig.client.isOpen());
    EXPECT_EQ(rig.client.name(), rig.interface);
    EXPECT_EQ(out.text(), "durevu: Socket receive failure.\n");

    const PlateAnswer answer = rig.client.callTypePlateAnswer(Kitchen);
    EXPECT_EQ(answer.plate, plate("A90170", "V1.0", "B90060"));
    EXPECT_EQ(answer.check, RavUzeFrame::ReplyCheck::Valid);
    EXPECT_TRUE(rig.client.isOpen());
    EXPECT_TRUE(rig.client.gatewayAnswers());
    EXPECT_EQ(out.text(), "durevu: Socket receive failure.\n");
}

// A gateway that cannot be reached again costs its connect message once;
// the calls after it fail at once and quietly.
TEST(BusOnTcp, LinkThatCannotBeOpenedAgainFailsEveryLaterCallAtOnce)
{
    Rig rig;
    rig.timeouts = LinkTimeouts::forAnswerTimeout(std::chrono::milliseconds(300));
    ASSERT_TRUE(rig.serve(busConfig("silent"), Link::Tcp));
    StdoutCapture out;
    EXPECT_FALSE(rig.client.callTypePlate(Absent).isValid());
    rig.sim.reset();  // nobody listens on the port any more

    // One attempt to open the link again, and no exchange after it.
    const RunLog::LinkCounters before = RunLog::counters();
    EXPECT_FALSE(rig.client.callTypePlate(Kitchen).isValid());
    EXPECT_FALSE(rig.client.gateway().isValid());
    EXPECT_FALSE(rig.client.gatewayAnswers());
    EXPECT_EQ(rig.client.queryLabel(Kitchen), "");
    EXPECT_FALSE(rig.client.enterApplication(Kitchen));
    EXPECT_EQ(RunLog::counters().exchanges, before.exchanges);
    EXPECT_EQ(RunLog::counters().reopens, before.reopens + 1);
    EXPECT_EQ(RunLog::counters().timeouts, before.timeouts);
    EXPECT_EQ(out.text(), "durevu: Socket receive failure.\ndurevu: Port: \"" + rig.interface +
                              "\": Unable to connect to server.\n");
}

TEST(BusOnTcp, GatewayThatClosesTheConnectionEndsTheLink)
{
    Rig rig;
    ASSERT_TRUE(rig.serve(busConfig(), Link::Tcp));
    rig.fault(gwsim::FaultKind::Close, gwsim::Access::Read);
    StdoutCapture out;
    const PlateAnswer closed = rig.client.callTypePlateAnswer(Kitchen);
    EXPECT_FALSE(closed.plate.isValid());
    EXPECT_EQ(closed.check, RavUzeFrame::ReplyCheck::NoLine);
    EXPECT_FALSE(rig.client.isOpen());
    // Unlike a timeout, a closed connection is not opened again.
    EXPECT_FALSE(rig.client.callTypePlate(Kitchen).isValid());
    EXPECT_FALSE(rig.client.gatewayAnswers());
    EXPECT_FALSE(rig.client.isOpen());
    EXPECT_EQ(out.text(), "durevu: Connection closed by server.\n");
}

TEST(BusOnPty, SilentDeviceCostsOneSecondAndTheLineStaysUsable)
{
    Rig rig;
    rig.timeouts = LinkTimeouts();  // the default of 1 s
    ASSERT_TRUE(rig.serve(busConfig("silent"), Link::Pty));
    StdoutCapture out;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(rig.client.callTypePlate(Absent).isValid());
    const double elapsed = secondsSince(start);
    EXPECT_GT(elapsed, 0.8);
    EXPECT_LT(elapsed, 5.0);
    // Silence is no damaged reply: the read is not sent again.
    EXPECT_EQ(rig.log(), (std::vector<std::string>{line(PexMessage(Absent, 0xFFFFF0, 7))}));
    EXPECT_TRUE(rig.client.isOpen());
    EXPECT_TRUE(rig.client.callTypePlate(Kitchen).isValid());
    EXPECT_EQ(out.text(), "");
}

TEST(BusOpen, ColonSelectsTcpAndFailedOpenLeavesNoName)
{
    struct Case {
        std::string name;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"COM4:1", "durevu: Port: \"COM4:1\": Unable to connect to server.\n"},
        {"./tty:SIM", "durevu: Port: \"./tty:SIM\": Invalid port number.\n"},
        {"COM4", "durevu: Port: \"COM4\": Open failure.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RavUze client;
        StdoutCapture out;
        EXPECT_FALSE(client.open(c.name));
        EXPECT_EQ(out.text(), c.printed);
        EXPECT_FALSE(client.isOpen());
        EXPECT_EQ(client.name(), "");
    }
}

TEST(BusOpen, ClosedClientFailsEveryCallQuietly)
{
    RavUze client;
    StdoutCapture out;
    const RunLog::LinkCounters before = RunLog::counters();
    EXPECT_FALSE(client.transceive(PexMessage(Kitchen, 0x000100, 4)).isValid());
    EXPECT_FALSE(client.callTypePlate(Kitchen).isValid());
    EXPECT_EQ(client.queryLabel(Kitchen), "");
    EXPECT_FALSE(client.gateway().isValid());
    EXPECT_FALSE(client.enterApplication(Kitchen));
    EXPECT_FALSE(client.enterProgramLoader(Kitchen));
    EXPECT_FALSE(client.changePexAddress(Kitchen, PexAddress(26, 70)));
    EXPECT_TRUE(client.changePexAddress(Kitchen, Kitchen));
    client.close();
    EXPECT_EQ(RunLog::counters().exchanges, before.exchanges);
    EXPECT_EQ(RunLog::counters().timeouts, before.timeouts);
    EXPECT_EQ(out.text(), "");
}

namespace {

// Reply lines as a gateway sends them: the frame's hex digits with its
// CRC (from the simulator's codec, not the one under test) and CR LF.
std::string replyLine(const ByteVector& frame)
{
    return simtest::sealed(gwsim::detail::hexText(frame.data(), frame.size())) + "\r\n";
}

ByteVector plateFrame(const PexAddress& address)
{
    return {0xC1, UInt08(address.net()), UInt08(address.dev()), 0xFF, 0xFF, 0xF0, 0x07,
            0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00, 0x60};
}

// A client on a scripted link; the script is the gateway's whole side.
struct Scripted {
    explicit Scripted(const std::string& script)
    {
        auto owned = std::make_unique<FakeLink>(script);
        link = owned.get();
        client.open(std::move(owned), "fake");
    }
    // The request lines sent, without their line ends.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> lines;
        std::string rest = link->sent;
        for (std::size_t end; (end = rest.find("\r\n")) != std::string::npos; rest.erase(0, end + 2))
            lines.push_back(rest.substr(0, end));
        return lines;
    }
    RavUze client;
    FakeLink* link = nullptr;
};

}  // namespace

// A reply to an earlier request of the run that went unanswered is a
// stray: it is read past, the exchange goes on reading and takes its own
// reply behind it, with one request and no second one, and the run counts
// the stray.
TEST(BusStray, LateReplyToAnEarlierRequestIsReadPastAndTheOwnReplyTaken)
{
    const std::string own = replyLine(plateFrame(Kitchen));
    ByteVector labelOfKitchen = {0xC1, 0x1A, 0x07, 0xFF, 0xFF, 0x00, 0x3D};
    labelOfKitchen.resize(7 + 61, 0);
    const PexMessage plateOfKitchen(Kitchen, 0xFFFFF0, 7);
    struct Case {
        const char* what;
        PexMessage earlier;  // asked first, answered by silence
        std::string stray;   // its reply, come late
    };
    const std::vector<Case> cases = {
        {"plate of another device", PexMessage(PexAddress(26, 8), 0xFFFFF0, 7),
         replyLine(plateFrame(PexAddress(26, 8)))},
        {"label of the same device", PexMessage(Kitchen, 0xFFFF00, 61), replyLine(labelOfKitchen)},
        {"write acknowledgement", PexMessage(Kitchen, 0xFFFFF0, ByteVector(7, 0)),
         replyLine({0xC0, 0x1A, 0x07, 0xFF, 0xFF, 0xF0, 0x07})},
        {"another count", PexMessage(Kitchen, 0xFFFFF0, 4), replyLine({0xC1, 0x1A, 0x07, 0xFF, 0xFF, 0xF0, 0x04, 1, 2, 3, 4})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scripted rig(std::string(1, FakeLink::Pause) + c.stray + own);
        EXPECT_FALSE(rig.client.transceive(c.earlier).isValid());
        const std::uint64_t strays = RunLog::counters().stray;
        const PlateAnswer answer = rig.client.callTypePlateAnswer(Kitchen);
        EXPECT_EQ(answer.check, RavUzeFrame::ReplyCheck::Valid);
        EXPECT_EQ(answer.plate, plate("A90170", "V1.0", "B90060"));
        EXPECT_EQ(rig.requests(), (std::vector<std::string>{line(c.earlier), line(plateOfKitchen)}));
        EXPECT_EQ(RunLog::counters().stray, strays + 1);
    }
}

// A sound frame that answers no request of the run is the refused reply it
// looks like, at once: no stray, and an identity read asks once more and
// takes the second reply.
TEST(BusStray, SoundFrameThatAnswersNothingAskedIsRefusedAtOnce)
{
    const std::string own = replyLine(plateFrame(Kitchen));
    const std::vector<std::string> foreign = {
        replyLine(plateFrame(PexAddress(26, 8))),
        replyLine({0xC0, 0x1A, 0x07, 0xFF, 0xFF, 0xF0, 0x07}),
        replyLine({0xC1, 0x1A, 0x07, 0xFF, 0xFF, 0xF1, 0x07, 1, 2, 3, 4, 5, 6, 7}),
    };
    const PexMessage plateOfKitchen(Kitchen, 0xFFFFF0, 7);
    for (const std::string& frame : foreign) {
        SCOPED_TRACE(frame);
        Scripted rig(frame + own);
        const std::uint64_t strays = RunLog::counters().stray;
        const std::uint64_t again = RunLog::counters().readAgain;
        const PlateAnswer answer = rig.client.callTypePlateAnswer(Kitchen);
        EXPECT_EQ(answer.check, RavUzeFrame::ReplyCheck::Valid);
        EXPECT_EQ(rig.requests(), (std::vector<std::string>{line(plateOfKitchen), line(plateOfKitchen)}));
        EXPECT_EQ(RunLog::counters().stray, strays);
        EXPECT_EQ(RunLog::counters().readAgain, again + 1);
        // transceive makes its one exchange and refuses it.
        Scripted once(frame + own);
        EXPECT_FALSE(once.client.transceive(plateOfKitchen).isValid());
        EXPECT_EQ(once.requests(), std::vector<std::string>{line(plateOfKitchen)});
    }
}

// A stray and then silence ends the exchange as the refused reply it is,
// on a link that stays open: an identity read is asked once more, and
// transceive gives its invalid reply.
TEST(BusStray, StrayAloneEndsTheExchangeAsARefusedReply)
{
    const PexMessage plateOf8(PexAddress(26, 8), 0xFFFFF0, 7);
    const PexMessage plateOfKitchen(Kitchen, 0xFFFFF0, 7);
    const std::string stray = replyLine(plateFrame(PexAddress(26, 8)));
    const std::string pause(1, FakeLink::Pause);
    {
        // The first read's own reply comes late, while the second waits
        // for it; the second gets its own.
        const std::string own = replyLine(plateFrame(Kitchen));
        Scripted rig(pause + stray + pause + own + own);
        EXPECT_FALSE(rig.client.callTypePlate(PexAddress(26, 8)).isValid());
        const PlateAnswer answer = rig.client.callTypePlateAnswer(Kitchen);
        EXPECT_EQ(answer.check, RavUzeFrame::ReplyCheck::Valid);
        EXPECT_EQ(rig.requests(), (std::vector<std::string>{line(plateOf8), line(plateOfKitchen), line(plateOfKitchen)}));
        EXPECT_TRUE(rig.client.isOpen());
    }
    {
        Scripted rig(pause + stray);
        EXPECT_FALSE(rig.client.callTypePlate(PexAddress(26, 8)).isValid());
        const std::uint64_t timeouts = RunLog::counters().timeouts;
        EXPECT_FALSE(rig.client.transceive(plateOfKitchen).isValid());
        EXPECT_EQ(rig.requests(), (std::vector<std::string>{line(plateOf8), line(plateOfKitchen)}));
        EXPECT_EQ(RunLog::counters().timeouts, timeouts);
        EXPECT_TRUE(rig.client.isOpen());
    }
}

// The query's answer names the gateway's address itself, so a plate reply
// from any address is the gateway's, unless it answers a plate read of the
// run that went unanswered: that one is a stray, and the gateway's own
// answer behind it counts.
TEST(BusStray, QueryTakesNoLatePlateReplyForTheGatewaysAnswer)
{
    const std::string gatewayPlate =
        replyLine({0xC1, 0x1A, 0x01, 0xFF, 0xFF, 0xF0, 0x07, 0xA9, 0x01, 0x00, 0x21, 0xB9, 0x00, 0x10});
    const std::string kitchenPlate = replyLine(plateFrame(Kitchen));
    {
        Scripted rig(std::string(1, FakeLink::Pause) + kitchenPlate + gatewayPlate);
        EXPECT_FALSE(rig.client.callTypePlate(Kitchen).isValid());
        const std::uint64_t strays = RunLog::counters().stray;
        EXPECT_TRUE(rig.client.gatewayAnswers());
        EXPECT_EQ(RunLog::counters().stray, strays + 1);
        EXPECT_EQ(rig.requests(), (std::vector<std::string>{line(PexMessage(Kitchen, 0xFFFFF0, 7)), "*"}));
    }
    {
        Scripted rig(kitchenPlate);
        const PexDevice device = rig.client.gateway();
        EXPECT_EQ(device.address(), Kitchen);
    }
}
