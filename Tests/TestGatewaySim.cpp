// The gateway simulator on its own: its codec, the devices' behaviour behind
// the request lines, fault rules, the configuration text, and the TCP and
// pseudo-terminal transports seen by a tiny raw client written here, plus the
// durevu-sim executable as a real process.
#include "GatewaySim.h"
#include "SimBus.h"
#include "Support/Process.h"
#include "Support/SimProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using gwsim::Access;
using gwsim::Address;
using gwsim::Bytes;
using gwsim::FaultKind;
using gwsim::FaultRule;
using gwsim::detail::Bus;
using gwsim::detail::Reply;
using Action = gwsim::detail::Reply::Action;

// ---- frames built by the test ------------------------------------------------

std::string sealed(const std::string& hexWithoutCrc)
{
    Bytes bytes;
    EXPECT_TRUE(gwsim::detail::parseHexText(hexWithoutCrc, bytes)) << hexWithoutCrc;
    bytes.push_back(gwsim::detail::crc8(bytes.data(), bytes.size()));
    return gwsim::detail::hexText(bytes);
}

std::string hex2(int value)
{
    std::uint8_t byte = static_cast<std::uint8_t>(value);
    return gwsim::detail::hexText(&byte, 1);
}

std::string header(const std::string& function, Address address, int location, int count)
{
    return function + hex2(address.net) + hex2(address.dev) + hex2(location >> 16) + hex2(location >> 8) +
           hex2(location) + hex2(count);
}

std::string readRequest(Address address, int location, int count)
{
    return sealed(header("C2", address, location, count));
}

std::string writeRequest(Address address, int location, const std::string& dataHex)
{
    return sealed(header("C3", address, location, static_cast<int>(dataHex.size() / 2)) + dataHex);
}

std::string readAnswer(Address address, int location, const std::string& dataHex)
{
    return sealed(header("C1", address, location, static_cast<int>(dataHex.size() / 2)) + dataHex);
}

std::string writeAnswer(Address address, int location, int count) { return sealed(header("C0", address, location, count)); }

std::string textHex(const std::string& text) { return gwsim::detail::hexText(Bytes(text.begin(), text.end())); }

std::string zeros(std::size_t count) { return std::string(2 * count, '0'); }

const Address Gateway{26, 1};
const Address Kitchen{26, 7};
const Address Hall{26, 12};
const Address Blank{26, 33};
const std::string KitchenPlate = "A9017010B90060";
const std::string KitchenLoader = "A0000501B90060";

Reply line(const std::string& text) { return {Action::Line, text}; }

void expectReply(const Reply& got, const Reply& want, const std::string& request)
{
    EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(want.action)) << request;
    EXPECT_EQ(got.text, want.text) << request;
}

gwsim::Config parsed(const std::string& text)
{
    gwsim::Config config;
    std::string error;
    EXPECT_TRUE(gwsim::parseConfig(text, config, error)) << error;
    return config;
}

// ---- codec -------------------------------------------------------------------

TEST(SimCodec, CrcHasTheCheckValueAndZeroesOverAWholeFrame)
{
    const std::string check = "123456789";
    EXPECT_EQ(gwsim::detail::crc8(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x0B);
    Bytes frame;
    ASSERT_TRUE(gwsim::detail::parseHexText("C11A07FFFFF007A9017010B900602E", frame));
    EXPECT_EQ(gwsim::detail::crc8(frame.data(), frame.size()), 0x00);
    EXPECT_EQ(sealed("C21A07FFFFF007"), "C21A07FFFFF007CA");
    EXPECT_EQ(sealed("C31A07FFFFFC021A08"), "C31A07FFFFFC021A0819");
}

TEST(SimCodec, HexTextAcceptsEitherCaseAndNothingElse)
{
    struct Case {
        std::string text;
        bool ok;
        Bytes bytes;
    };
    const Case cases[] = {
        {"", true, {}},         {"00ff", true, {0x00, 0xFF}}, {"A5c3", true, {0xA5, 0xC3}},
        {"A", false, {}},       {"G0", false, {}},            {"0 1", false, {}},
        {"12\r", false, {}},    {"1x", false, {}},
    };
    for (const Case& c : cases) {
        Bytes bytes{0x42};
        EXPECT_EQ(gwsim::detail::parseHexText(c.text, bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST(SimCodec, PlateTextEncodesBcdNibbles)
{
    struct Case {
        std::string text;
        std::optional<std::string> hex;
    };
    const Case cases[] = {
        {"A90170 V1.0 B90060", "A9017010B90060"},
        {"A5 V0.1 B90060", "A0000501B90060"},
        {"a1 v9.9  b99999", "A0000199B99999"},
        {"A90170 1.0 B90060", "A9017010B90060"},
        {"A0 V1.0 B1", std::nullopt},
        {"A100000 V1.0 B1", std::nullopt},
        {"A1 V0.0 B1", std::nullopt},
        {"A1 V1.10 B1", std::nullopt},
        {"B1 V1.0 A1", std::nullopt},
        {"A1 V1.0", std::nullopt},
    };
    for (const Case& c : cases) {
        gwsim::Plate plate{};
        bool ok = gwsim::detail::parsePlateText(c.text, plate);
        EXPECT_EQ(ok, c.hex.has_value()) << c.text;
        if (ok && c.hex) {
            EXPECT_EQ(gwsim::detail::hexText(plate.data(), plate.size()), *c.hex) << c.text;
        }
    }
}

// ---- the devices behind the gateway ------------------------------------------

TEST(SimBus, AnswersTheKnownPlateReadAndTheGatewayQuery)
{
    Bus bus(gwsim::demoConfig());
    expectReply(bus.handle("C21A07FFFFF007CA"), line("C11A07FFFFF007A9017010B900602E"), "plate read");
    expectReply(bus.handle("c21a07fffff007ca"), line("C11A07FFFFF007A9017010B900602E"), "lower case");
    Reply query = bus.handle("*");
    EXPECT_EQ(query.text.size(), 30u);
    expectReply(query, line(readAnswer(Gateway, 0xFFFFF0, "A9010021B90010")), "*");
    // The gateway is an ordinary device at its own address as well.
    expectReply(bus.handle(readRequest(Gateway, 0xFFFFF0, 7)), query, "gateway plate read");
}

TEST(SimBus, ReadsPlatesLabelsAndMemoryAtAnyLocation)
{
    gwsim::Config config = parsed("device 1.1 gateway\napplication A1 V1.0 B1\nloader A2 V1.0 B1\n"
                                  "device 1.2\napplication A90170 V1.0 B90060\nloader A5 V0.1 B90060\n"
                                  "label Kitchen\nmemory 000100 12 34 56 78\nmemory FFFFFE AB CD\n"
                                  "device 1.3\napplication none\nloader A5 V0.1 B90060\nlabel-hex 80FF00C3A4\n"
                                  "device 1.4\napplication none\nloader A5 V0.1 B90060\nlabel-hex " +
                                  std::string(122, '4') + "\n");
    Bus bus(config);
    const Address one{1, 2};
    struct Case {
        std::string what;
        Address address;
        int location;
        int count;
        std::string data;
    };
    const Case cases[] = {
        {"application plate", one, 0xFFFFF0, 7, KitchenPlate},
        {"loader plate of a device without application", {1, 3}, 0xFFFFF0, 7, KitchenLoader},
        {"label zero-padded to 61", one, 0xFFFF00, 61, textHex("Kitchen") + zeros(54)},
        {"label with high bytes and a NUL", {1, 3}, 0xFFFF00, 61, "80FF00C3A4" + zeros(56)},
        {"61-byte label without a zero byte", {1, 4}, 0xFFFF00, 61, std::string(122, '4')},
        {"preset memory", one, 0x000100, 4, "12345678"},
        {"memory never written reads 00", one, 0x000104, 2, "0000"},
        {"one byte", one, 0x000101, 1, "34"},
        {"64 bytes", one, 0x0000FF, 64, "0012345678" + zeros(59)},
        {"part of the plate", one, 0xFFFFF3, 2, "10B9"},
        {"a read past FFFFFFh wraps to 0", one, 0xFFFFFE, 3, "ABCD00"},
        {"loader mode reads erased flash as FF", {1, 3}, 0x000000, 2, "FFFF"},
    };
    for (const Case& c : cases)
        expectReply(bus.handle(readRequest(c.address, c.location, c.count)),
                    line(readAnswer(c.address, c.location, c.data)), c.what);
}

TEST(SimBus, MalformedRequestsGetANonFrameLineAndEmptyLinesNothing)
{
    Bus bus(gwsim::demoConfig());
    const std::string good = readRequest(Kitchen, 0x100, 4);
    std::string badCrc = good;
    badCrc.back() = badCrc.back() == '0' ? '1' : '0';
    const std::string cases[] = {
        badCrc,
        good.substr(0, good.size() - 1),                        // odd length
        good + "00",                                            // a read with data
        " " + good,                                             // a leading blank
        good + " ",                                             // a trailing blank
        sealed(header("C2", Kitchen, 0x100, 0)),                // count 0
        sealed(header("C2", Kitchen, 0x100, 65)),               // count 65
        sealed(header("C3", Kitchen, 0x100, 2) + "01"),         // fewer data than counted
        sealed(header("C3", Kitchen, 0x100, 1) + "0102"),       // more data than counted
        sealed(header("C4", Kitchen, 0x100, 1)),                // unknown function
        sealed(header("C1", Kitchen, 0x100, 1) + "00"),         // a reply is no request
        sealed("C21A07"),                                       // a short frame
        "**",
        "XYZ",
    };
    for (const std::string& request : cases) expectReply(bus.handle(request), line("NAK"), request);
    expectReply(bus.handle(""), Reply{}, "empty line");
}

TEST(SimBus, WritesStoreBytesAndAreAcknowledgedWithoutData)
{
    Bus bus(gwsim::demoConfig());
    struct Case {
        int location;
        std::string data;
        std::string readBack;  // what a read of the same span then gives
    };
    const Case cases[] = {
        {0x000200, "DEADBEEF", "DEADBEEF"},
        {0x000000, std::string(128, 'A'), std::string(128, 'A')},
        {0xFFFF00, textHex("Pantry") + "00", textHex("Pantry") + "00"},  // the label is writable
        {0xFFFFF0, "00000000000000", KitchenPlate},                     // the plate is not
    };
    for (const Case& c : cases) {
        std::string request = writeRequest(Kitchen, c.location, c.data);
        expectReply(bus.handle(request), line(writeAnswer(Kitchen, c.location, static_cast<int>(c.data.size() / 2))),
                    request);
        expectReply(bus.handle(readRequest(Kitchen, c.location, static_cast<int>(c.data.size() / 2))),
                    line(readAnswer(Kitchen, c.location, c.readBack)), "read back " + request);
    }
    auto state = bus.device(Kitchen);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->memory.at(0x200), 0xDE);
    EXPECT_EQ(std::string(state->label.begin(), state->label.end()), "Pantry");
    EXPECT_TRUE(state->flash.empty());
}

TEST(SimBus, StartCodesSwitchBetweenApplicationAndLoader)
{
    Bus bus(gwsim::demoConfig());
    const std::string plate = readRequest(Kitchen, 0xFFFFF0, 7);
    struct Step {
        int location;
        int code;
        bool inLoader;
        std::string plateHex;
    };
    const Step steps[] = {
        {0xFFFFFA, 0x01, true, KitchenLoader},   // into the loader
        {0xFFFFFA, 0x01, true, KitchenLoader},   // again: stays
        {0xFFFFF8, 0x02, true, KitchenLoader},   // not the start code: acknowledged, ignored
        {0xFFFFF8, 0x01, false, KitchenPlate},   // back to the application
        {0xFFFFF8, 0x01, false, KitchenPlate},   // a restart
        {0xFFFFFA, 0x00, false, KitchenPlate},
    };
    for (const Step& step : steps) {
        std::string request = writeRequest(Kitchen, step.location, hex2(step.code));
        expectReply(bus.handle(request), line(writeAnswer(Kitchen, step.location, 1)), request);
        expectReply(bus.handle(plate), line(readAnswer(Kitchen, 0xFFFFF0, step.plateHex)), "plate after " + request);
        EXPECT_EQ(bus.device(Kitchen)->inLoader, step.inLoader) << request;
    }
    EXPECT_EQ(gwsim::StartCode, 0x01);
}

TEST(SimBus, DeviceWithoutApplicationAcknowledgesTheStartButStaysInItsLoader)
{
    Bus bus(gwsim::demoConfig());
    std::string start = writeRequest(Blank, 0xFFFFF8, "01");
    expectReply(bus.handle(start), line(writeAnswer(Blank, 0xFFFFF8, 1)), start);
    expectReply(bus.handle(readRequest(Blank, 0xFFFFF0, 7)), line(readAnswer(Blank, 0xFFFFF0, KitchenLoader)),
                "plate");
    EXPECT_TRUE(bus.device(Blank)->inLoader);
}

TEST(SimBus, AddressChangeAnswersFromTheOldAddressAndMovesTheDevice)
{
    Bus bus(gwsim::demoConfig());
    expectReply(bus.handle("C31A07FFFFFC021A0819"), line("C01A07FFFFFC02C2"), "move 26.7 to 26.8");
    expectReply(bus.handle(readRequest({26, 8}, 0xFFFFF0, 7)), line(readAnswer({26, 8}, 0xFFFFF0, KitchenPlate)),
                "new address");
    expectReply(bus.handle(readRequest(Kitchen, 0xFFFFF0, 7)), line("NAK"), "old address is empty");
    auto moved = bus.device(Kitchen);  // found by the address it started at
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->address, (Address{26, 8}));

    // Addresses a device cannot take are refused, and it stays where it is.
    for (const char* target : {"0008", "1A00", "FFFF"}) {
        std::string request = writeRequest({26, 8}, 0xFFFFFC, target);
        expectReply(bus.handle(request), line("NAK"), request);
        EXPECT_EQ(bus.device({26, 8})->address, (Address{26, 8})) << request;
    }
    // The gateway moves too, and then names its new address in the query.
    bus.handle(writeRequest(Gateway, 0xFFFFFC, "1B02"));
    expectReply(bus.handle("*"), line(readAnswer({27, 2}, 0xFFFFF0, "A9010021B90010")), "moved gateway");
}

// A firmware image of 40 bytes with the marker and a plate at offset 20.
std::string imageHex(const std::string& plateHex)
{
    return zeros(10) + textHex("0123456789") + textHex("VivEraz") + plateHex + "AABBCCDDEEFF";
}

TEST(SimBus, FlashWritesInTheLoaderAndThePlateIsAdoptedOnStart)
{
    Bus bus(gwsim::demoConfig());
    bus.handle(writeRequest(Kitchen, 0xFFFFFA, "01"));
    const std::string image = imageHex("A9017011B90060");  // the same application, V1.1
    const int base = 0x001000;
    for (int offset = 0; offset < 40; offset += 16) {
        std::string chunk = image.substr(static_cast<std::size_t>(2 * offset), 32);
        std::string request = writeRequest(Kitchen, base + offset, chunk);
        expectReply(bus.handle(request), line(writeAnswer(Kitchen, base + offset, static_cast<int>(chunk.size() / 2))),
                    request);
    }
    auto state = bus.device(Kitchen);
    ASSERT_TRUE(state);
    Bytes flashed;
    gwsim::detail::parseHexText(image, flashed);
    std::map<int, std::uint8_t> expected;
    for (std::size_t i = 0; i < flashed.size(); ++i) expected[base + static_cast<int>(i)] = flashed[i];
    EXPECT_EQ(state->flash, expected);
    EXPECT_EQ(state->memory, gwsim::demoConfig().devices[1].memory) << "loader writes must not reach the service memory";
    EXPECT_EQ(state->plate, (gwsim::Plate{0xA0, 0x00, 0x05, 0x01, 0xB9, 0x00, 0x60}));

    bus.handle(writeRequest(Kitchen, 0xFFFFF8, "01"));
    expectReply(bus.handle(readRequest(Kitchen, 0xFFFFF0, 7)), line(readAnswer(Kitchen, 0xFFFFF0, "A9017011B90060")),
                "adopted plate");
    EXPECT_FALSE(bus.device(Kitchen)->inLoader);

    // A new programming session starts from an erased flash.
    bus.handle(writeRequest(Kitchen, 0xFFFFFA, "01"));
    EXPECT_EQ(bus.device(Kitchen)->flash.size(), 40u) << "entering the loader alone erases nothing";
    bus.handle(writeRequest(Kitchen, 0x000000, "55"));
    EXPECT_EQ(bus.device(Kitchen)->flash, (std::map<int, std::uint8_t>{{0, 0x55}}));
    // An image without the marker keeps the plate the device had.
    bus.handle(writeRequest(Kitchen, 0xFFFFF8, "01"));
    expectReply(bus.handle(readRequest(Kitchen, 0xFFFFF0, 7)), line(readAnswer(Kitchen, 0xFFFFF0, "A9017011B90060")),
                "anonymous image");
}

TEST(SimBus, AMarkerCutByAGapIsNoPlate)
{
    Bus bus(gwsim::demoConfig());
    // The device starts without application; the marker and plate stand
    // split around a hole at 0x0107.
    const std::string first = textHex("VivEraz");
    bus.handle(writeRequest(Blank, 0x000100, first));
    bus.handle(writeRequest(Blank, 0x000108, "A9017010B90060"));
    bus.handle(writeRequest(Blank, 0xFFFFF8, "01"));
    EXPECT_TRUE(bus.device(Blank)->inLoader);
    // Closing the hole with the plate in place gives the device its application.
    bus.handle(writeRequest(Blank, 0x000107, "A9"));
    bus.handle(writeRequest(Blank, 0x000108, "017010B9006000"));
    bus.handle(writeRequest(Blank, 0xFFFFF8, "01"));
    EXPECT_FALSE(bus.device(Blank)->inLoader);
    EXPECT_EQ(bus.device(Blank)->plate, (gwsim::Plate{0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00, 0x60}));
}

TEST(SimBus, AbsentDevicesAreSilentOrGetANonFrameLine)
{
    gwsim::Config config = gwsim::demoConfig();
    const std::string request = readRequest({26, 99}, 0xFFFFF0, 7);
    expectReply(Bus(config).handle(request), line("NAK"), "nonframe");
    config.absent = gwsim::AbsentMode::Silent;
    expectReply(Bus(config).handle(request), Reply{}, "silent");
    // Without a gateway the query goes unanswered like any absent device.
    config.devices.erase(config.devices.begin());
    expectReply(Bus(config).handle("*"), Reply{}, "no gateway");
}

// ---- fault rules -----------------------------------------------------------

TEST(SimFaults, EachKindSpoilsTheReplyItsWay)
{
    const std::string request = "C21A07FFFFF007CA";
    const std::string good = "C11A07FFFFF007A9017010B900602E";
    struct Case {
        FaultKind kind;
        Reply reply;
    };
    const Case cases[] = {
        {FaultKind::Drop, {}},
        {FaultKind::Stall, {Action::Partial, good.substr(0, 15)}},
        {FaultKind::Garbage, line(good.substr(0, 15) + "#?!" + good.substr(15))},
        {FaultKind::BadCrc, line(good.substr(0, 28) + "74")},
        {FaultKind::NonFrame, line("NAK")},
        {FaultKind::Close, {Action::Close, ""}},
        {FaultKind::Short, line(good.substr(0, 29))},
        {FaultKind::Long, line(good + "0")},
        {FaultKind::BadAddress, line("C1G707FFFFF007A9017010B900602E")},
        // Sound frames, but from 26.8 and from FFFFF1h.
        {FaultKind::OtherAddress, line("C11A08FFFFF007A9017010B9006044")},
        {FaultKind::OtherLocation, line("C11A07FFFFF107A9017010B900608A")},
        {FaultKind::Blank, line("C11A07FFFFF007 A9017010B900602E")},
    };
    for (const Case& c : cases) {
        gwsim::Config config = gwsim::demoConfig();
        config.faults.push_back({c.kind, Access::Any, std::nullopt, std::nullopt, 0, 1});
        Bus bus(config);
        expectReply(bus.handle(request), c.reply, "kind " + std::to_string(static_cast<int>(c.kind)));
        expectReply(bus.handle(request), line(good), "once only");
    }
}

TEST(SimFaults, FramesFromElsewhereAndBlanksLeaveARefusalAlone)
{
    // A move to a broadcast address is refused with a line that is no frame.
    const std::string refused = writeRequest(Kitchen, 0xFFFFFC, "1A00");
    for (FaultKind kind : {FaultKind::OtherAddress, FaultKind::OtherLocation, FaultKind::Blank}) {
        gwsim::Config config = gwsim::demoConfig();
        config.faults.push_back({kind, Access::Write, std::nullopt, std::nullopt, 0, 1});
        Bus bus(config);
        expectReply(bus.handle(refused), line("NAK"), "kind " + std::to_string(static_cast<int>(kind)));
    }
}

TEST(SimFaults, GatewayQueryFaultsGive29And31CharactersAndNonHexAddress)
{
    gwsim::Config config = gwsim::demoConfig();
    config.faults.push_back({FaultKind::Short, Access::Query, std::nullopt, std::nullopt, 0, 1});
    config.faults.push_back({FaultKind::Long, Access::Query, std::nullopt, std::nullopt, 1, 1});
    config.faults.push_back({FaultKind::BadAddress, Access::Query, std::nullopt, std::nullopt, 2, 1});
    Bus bus(config);
    const std::string good = readAnswer(Gateway, 0xFFFFF0, "A9010021B90010");
    EXPECT_EQ(bus.handle("*").text.size(), 29u);
    EXPECT_EQ(bus.handle("*").text.size(), 31u);
    EXPECT_EQ(bus.handle("*").text.substr(0, 6), "C1G701");
    EXPECT_EQ(bus.handle("*").text, good);
    // Query rules leave the plate read of the same device alone.
    expectReply(bus.handle(readRequest(Gateway, 0xFFFFF0, 7)), line(good), "read is no query");
}

TEST(SimFaults, RulesMatchByAccessAddressAndLocationWithSkipAndTimes)
{
    const std::string read = readRequest(Kitchen, 0x000100, 4);
    const std::string write = writeRequest(Kitchen, 0x000100, "01");
    const std::string otherLocation = writeRequest(Kitchen, 0x000140, "01");
    const std::string otherDevice = writeRequest(Hall, 0x000100, "01");
    struct Case {
        std::string what;
        FaultRule rule;
        std::vector<std::string> requests;
        std::vector<bool> dropped;
    };
    const Case cases[] = {
        {"write rule skips reads", {FaultKind::Drop, Access::Write, std::nullopt, std::nullopt, 0, -1},
         {read, write, "*", write}, {false, true, false, true}},
        {"read rule", {FaultKind::Drop, Access::Read, std::nullopt, std::nullopt, 0, -1},
         {write, read}, {false, true}},
        {"by address", {FaultKind::Drop, Access::Any, Kitchen, std::nullopt, 0, -1},
         {otherDevice, write, read}, {false, true, true}},
        {"by location", {FaultKind::Drop, Access::Write, std::nullopt, 0x000140, 0, -1},
         {write, otherLocation, write}, {false, true, false}},
        {"skip 1 times 2", {FaultKind::Drop, Access::Write, std::nullopt, std::nullopt, 1, 2},
         {write, write, write, write, write}, {false, true, true, false, false}},
        {"times 0 never", {FaultKind::Drop, Access::Any, std::nullopt, std::nullopt, 0, 0},
         {write, read}, {false, false}},
        {"skip counts only matching requests", {FaultKind::Drop, Access::Write, Kitchen, 0x000100, 1, 1},
         {otherDevice, read, otherLocation, write, read, write, write}, {false, false, false, false, false, true, false}},
    };
    for (const Case& c : cases) {
        gwsim::Config config = gwsim::demoConfig();
        config.faults.push_back(c.rule);
        Bus bus(config);
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            Reply reply = bus.handle(c.requests[i]);
            EXPECT_EQ(reply.action == Action::Silence, c.dropped[i]) << c.what << ", request " << i;
        }
    }
}

TEST(SimFaults, TheDeviceActsEvenWhenItsReplyIsLost)
{
    gwsim::Config config = gwsim::demoConfig();
    config.faults.push_back({FaultKind::Drop, Access::Write, std::nullopt, std::nullopt, 0, -1});
    Bus bus(config);
    expectReply(bus.handle(writeRequest(Kitchen, 0x000300, "77")), Reply{}, "dropped write");
    expectReply(bus.handle(writeRequest(Kitchen, 0xFFFFFA, "01")), Reply{}, "dropped start");
    EXPECT_EQ(bus.device(Kitchen)->memory.at(0x300), 0x77);
    EXPECT_TRUE(bus.device(Kitchen)->inLoader);
}

TEST(SimFaults, RulesOnAnAbsentDeviceCanStillCloseOrAnswer)
{
    gwsim::Config config = gwsim::demoConfig();
    config.absent = gwsim::AbsentMode::Silent;
    config.faults.push_back({FaultKind::NonFrame, Access::Read, Address{26, 99}, std::nullopt, 0, 1});
    config.faults.push_back({FaultKind::BadCrc, Access::Read, Address{26, 98}, std::nullopt, 0, 1});
    Bus bus(config);
    expectReply(bus.handle(readRequest({26, 99}, 0xFFFFF0, 7)), line("NAK"), "nonframe for the absent");
    expectReply(bus.handle(readRequest({26, 98}, 0xFFFFF0, 7)), Reply{}, "nothing to spoil");

    // With non-frame answers for the absent, a fault that only damages
    // leaves that answer alone.
    config.absent = gwsim::AbsentMode::NonFrame;
    config.faults = {{FaultKind::Garbage, Access::Read, Address{26, 98}, std::nullopt, 0, 1}};
    Bus answering(config);
    expectReply(answering.handle(readRequest({26, 98}, 0xFFFFF0, 7)), line("NAK"), "absent answer kept");
}

// ---- configuration -----------------------------------------------------------

TEST(SimConfig, ReadsEveryStatement)
{
    gwsim::Config config = parsed("# a comment\n"
                                  "  \n"
                                  "absent silent\r\n"
                                  "device 26.1 gateway\n"
                                  "  application A9 01 00 21 B9 00 10\n"
                                  "  loader A00001 V1.0 B90010\n"
                                  "  state loader\n"
                                  "  label  Hall # 3 \n"
                                  "device 255.254\n"
                                  "application none\n"
                                  "loader 00000000000000\n"
                                  "label-hex 41 00 42\n"
                                  "memory 10h 0102\n"
                                  "memory FFFFFF 03\n"
                                  "fault drop write device 26.7 location FFFFF8 skip 2 times 3\n"
                                  "fault badaddress\n"
                                  "fault stall read times always\n"
                                  "fault close times 1 skip 4\n");
    ASSERT_EQ(config.devices.size(), 2u);
    EXPECT_EQ(config.absent, gwsim::AbsentMode::Silent);
    const gwsim::DeviceConfig& gateway = config.devices[0];
    EXPECT_EQ(gateway.address, Gateway);
    EXPECT_TRUE(gateway.isGateway);
    EXPECT_EQ(gateway.application, (gwsim::Plate{0xA9, 0x01, 0x00, 0x21, 0xB9, 0x00, 0x10}));
    EXPECT_EQ(gateway.loader, (gwsim::Plate{0xA0, 0x00, 0x01, 0x10, 0xB9, 0x00, 0x10}));
    EXPECT_TRUE(gateway.startInLoader);
    EXPECT_EQ(std::string(gateway.label.begin(), gateway.label.end()), "Hall # 3");
    const gwsim::DeviceConfig& other = config.devices[1];
    EXPECT_EQ(other.address, (Address{255, 254}));
    EXPECT_FALSE(other.isGateway);
    EXPECT_FALSE(other.application);
    EXPECT_EQ(other.loader, gwsim::Plate{});
    EXPECT_EQ(other.label, (Bytes{0x41, 0x00, 0x42}));
    EXPECT_EQ(other.memory, (std::map<int, std::uint8_t>{{0x10, 1}, {0x11, 2}, {0xFFFFFF, 3}}));
    ASSERT_EQ(config.faults.size(), 4u);
    const FaultRule& first = config.faults[0];
    EXPECT_EQ(first.kind, FaultKind::Drop);
    EXPECT_EQ(first.access, Access::Write);
    EXPECT_EQ(first.address, Kitchen);
    EXPECT_EQ(first.location, 0xFFFFF8);
    EXPECT_EQ(first.skip, 2);
    EXPECT_EQ(first.times, 3);
    EXPECT_EQ(config.faults[1].kind, FaultKind::BadAddress);
    EXPECT_EQ(config.faults[1].access, Access::Any);
    EXPECT_FALSE(config.faults[1].address);
    EXPECT_EQ(config.faults[1].times, -1);
    EXPECT_EQ(config.faults[2].access, Access::Read);
    EXPECT_EQ(config.faults[2].times, -1);
    EXPECT_EQ(config.faults[3].kind, FaultKind::Close);
    EXPECT_EQ(config.faults[3].skip, 4);
    EXPECT_EQ(config.faults[3].times, 1);
}

TEST(SimConfig, ErrorsNameTheLineAndTheFault)
{
    const std::string dev = "device 1.2\napplication A1 V1.0 B1\nloader A2 V1.0 B1\n";
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"devcie 1.2\n", "line 1: Unknown keyword \"devcie\"."},
        {"\n\nlabel Kitchen\n", "line 3: \"label\" stands before any device line."},
        {"device 1\n", "line 1: \"1\" is no device address (net.dev, each 1..255, not 255.255)."},
        {"device 0.5\n", "line 1: \"0.5\" is no device address (net.dev, each 1..255, not 255.255)."},
        {"device 255.255\n", "line 1: \"255.255\" is no device address (net.dev, each 1..255, not 255.255)."},
        {"device 1.256\n", "line 1: \"1.256\" is no device address (net.dev, each 1..255, not 255.255)."},
        {"device 1.2 gateway extra\n", "line 1: device takes an address (net.dev) and optionally the word gateway."},
        {dev + "device 1.2\n", "line 4: A second device at 1.2."},
        {"device 1.1 gateway\napplication none\nloader A2 V1.0 B1\ndevice 1.3 gateway\n",
         "line 4: A second gateway; the first is on line 1."},
        {"device 1.2\nloader A2 V1.0 B1\n", "line 1: The device has no application line (give a plate or none)."},
        {"device 1.2\napplication none\ndevice 1.3\n", "line 1: The device has no loader line."},
        {"device 1.2\napplication A0 V1.0 B1\n",
         "line 2: application takes a plate (A90170 V1.0 B90060, or 7 hex bytes) or none."},
        {"device 1.2\napplication A9017010B900\n",
         "line 2: application takes a plate (A90170 V1.0 B90060, or 7 hex bytes) or none."},
        {"device 1.2\nloader\n", "line 2: loader takes a plate (A00005 V0.1 B90060, or 7 hex bytes)."},
        {dev + "state running\n", "line 4: state takes one word: application or loader."},
        {dev + "label " + std::string(62, 'x') + "\n", "line 4: The label has 62 bytes; a device holds at most 61."},
        {dev + "label-hex 4G\n", "line 4: label-hex takes the label's bytes as hex digits."},
        {dev + "label-hex " + std::string(124, '4') + "\n", "line 4: The label has 62 bytes; a device holds at most 61."},
        {dev + "memory 1000000 00\n", "line 4: memory takes a location (6 hex digits) and hex bytes."},
        {dev + "memory 100\n", "line 4: memory takes a location (6 hex digits) and hex bytes."},
        {dev + "memory FFFFFF 0001\n", "line 4: The memory bytes run past location FFFFFFh."},
        {"absent maybe\n", "line 1: absent takes one word: silent or nonframe."},
        {"fault\n", "line 1: fault takes a kind first: drop, stall, garbage, badcrc, nonframe, close, short, long, "
                    "badaddress, otheraddress, otherlocation or blank."},
        {"fault drop sometimes\n", "line 1: Unknown fault setting \"sometimes\" (access read/write/query/any comes "
                                   "first; then device, location, skip, times)."},
        {"fault drop write skip\n", "line 1: \"skip\" needs a value behind it."},
        {"fault drop skip -1\n", "line 1: \"-1\" is no count for skip."},
        {"fault drop times never\n", "line 1: \"never\" is no count for times (a number or always)."},
        {"fault drop device 1.0\n", "line 1: \"1.0\" is no device address (net.dev)."},
        {"fault drop location FFFFFFF\n", "line 1: \"FFFFFFF\" is no location (hex, 6 digits)."},
        {"device 1.2\napplication none\nloader A2 V1.0 B1\nlabel a" + std::string(1, '\0') + "b\n",
         "line 4: NUL byte in the line (use label-hex for such labels)."},
    };
    for (const Case& c : cases) {
        gwsim::Config config;
        config.absent = gwsim::AbsentMode::Silent;
        std::string error;
        EXPECT_FALSE(gwsim::parseConfig(c.text, config, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(config.absent, gwsim::AbsentMode::Silent) << "a failed parse leaves the config alone";
    }
}

TEST(SimConfig, TheExampleFileIsTheDemoBus)
{
    gwsim::Config file = parsed(readFile(DUREVU_TEST_DATA "/../../Simulator/demo.cfg"));
    gwsim::Config demo = gwsim::demoConfig();
    ASSERT_EQ(file.devices.size(), demo.devices.size());
    ASSERT_GE(demo.devices.size(), 4u);
    for (std::size_t i = 0; i < demo.devices.size(); ++i) {
        EXPECT_EQ(file.devices[i].address, demo.devices[i].address);
        EXPECT_EQ(file.devices[i].application, demo.devices[i].application);
        EXPECT_EQ(file.devices[i].loader, demo.devices[i].loader);
        EXPECT_EQ(file.devices[i].label, demo.devices[i].label);
        EXPECT_EQ(file.devices[i].memory, demo.devices[i].memory);
        EXPECT_EQ(file.devices[i].startInLoader, demo.devices[i].startInLoader);
    }
    // What the other tests and the README rely on.
    EXPECT_TRUE(demo.devices[0].isGateway);
    EXPECT_EQ(demo.devices[1].address, Kitchen);
    EXPECT_TRUE(demo.devices[3].startInLoader);
    EXPECT_EQ(demo.absent, gwsim::AbsentMode::NonFrame);
}

// ---- raw clients over the real transports --------------------------------------

class RawLink {
public:
    virtual ~RawLink() { if (fd >= 0) ::close(fd); }
    void send(const std::string& bytes)
    {
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Everything received until a LF (included) or until the line stays
    // quiet for the given time. closed tells when the peer hung up.
    std::string receive(int quietMillis = 1000)
    {
        std::string got;
        closed = false;
        for (int round = 0; round < 10000; ++round) {
            pollfd fds{fd, POLLIN, 0};
            if (::poll(&fds, 1, quietMillis) <= 0) break;
            char c = 0;
            ssize_t n = ::read(fd, &c, 1);
            if (n <= 0) {
                closed = true;
                break;
            }
            got.push_back(c);
            if (c == '\n') break;
        }
        return got;
    }
    std::string exchange(const std::string& request)
    {
        send(request + "\r\n");
        return receive();
    }
    int fd = -1;
    bool closed = false;
};

class TcpLink : public RawLink {
public:
    explicit TcpLink(std::uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    bool connected = false;
};

class PtyLink : public RawLink {
public:
    explicit PtyLink(const std::string& path)
    {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        termios settings{};
        if (fd >= 0 && tcgetattr(fd, &settings) == 0) {
            cfmakeraw(&settings);
            tcsetattr(fd, TCSANOW, &settings);
        }
    }
};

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
    for (RawLink* link : std::initializer_list<RawLink*>{&tcp, &pty}) {
        const auto start = Clock::now();
        link->send("C21A07FFFFF007CA\r\n");
        // The first character of the answer, then the rest.
        pollfd first{link->fd, POLLIN, 0};
        ASSERT_EQ(::poll(&first, 1, 3000), 1);
        const double firstAt = std::chrono::duration<double>(Clock::now() - start).count();
        const std::string got = link->receive(3000);
        const double lastAt = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(got, answer);
        // 18 request characters, the turnaround, then the first answer character.
        EXPECT_GE(firstAt, (18 + 1) * CharSeconds + TurnaroundSeconds);
        // All 32 are through no sooner than the wire allows, and not in one
        // lump with the first (how late we woke for the first one varies).
        EXPECT_GE(lastAt, (18 + 32) * CharSeconds + TurnaroundSeconds);
        EXPECT_GE(lastAt - firstAt, 31 * CharSeconds / 2);
    }
    const gwsim::Simulator::Traffic traffic = sim.traffic();
    EXPECT_EQ(traffic.received, 36u);
    EXPECT_EQ(traffic.sent, 64u);
    EXPECT_EQ(traffic.answers, 2u);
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

// ---- the executable ------------------------------------------------------------

ProcessResult runSim(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{DUREVU_SIM_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, 20);
}

TEST(SimExecutable, UsageErrorsExitWith2AndSayWhatIsWrong)
{
    TempDir dir;
    const std::string bad = dir.write("bad.cfg", "device 1.2\napplication none\nloader A1 V1.0 B1\nstate maybe\n");
    const std::string hint = "durevu-sim: Use durevu-sim --help for the usage.\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"--frobnicate"}, "durevu-sim: Unknown option \"--frobnicate\".\n" + hint},
        {{"--tcp"}, "durevu-sim: Option --tcp needs a value.\n" + hint},
        {{"--tcp", "65536"}, "durevu-sim: \"65536\" is no TCP port (0..65535).\n" + hint},
        {{"--tcp", "-1"}, "durevu-sim: \"-1\" is no TCP port (0..65535).\n" + hint},
        {{"--tcp", "1", "--tcp", "2"}, "durevu-sim: Option --tcp given twice.\n" + hint},
        {{"--pty", ""}, "durevu-sim: Option --pty needs a value that is not empty.\n" + hint},
        {{"--baud", "49"}, "durevu-sim: \"49\" is no baud rate (50..4000000).\n" + hint},
        {{"--baud", "57600x"}, "durevu-sim: \"57600x\" is no baud rate (50..4000000).\n" + hint},
        {{"--baud", "4000001"}, "durevu-sim: \"4000001\" is no baud rate (50..4000000).\n" + hint},
        {{"--turnaround", "-2"}, "durevu-sim: \"-2\" is no turnaround in milliseconds (0..60000).\n" + hint},
        {{"--turnaround", "60001"}, "durevu-sim: \"60001\" is no turnaround in milliseconds (0..60000).\n" + hint},
        {{"--pty", dir.file("t"), "--port-file", dir.file("p")}, "durevu-sim: Option --port-file needs TCP; add --tcp.\n" + hint},
        {{"--config", bad}, "durevu-sim: Configuration file \"" + bad + "\", line 4: state takes one word: application or loader.\n"},
        {{"--config", dir.file("missing.cfg")}, "durevu-sim: Cannot read the configuration file \"" + dir.file("missing.cfg") + "\".\n"},
    };
    for (const Case& c : cases) {
        ProcessResult run = runSim(c.args);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 2) << c.out;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

TEST(SimExecutable, HelpAndDemoTextExitWith0)
{
    ProcessResult help = runSim({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("durevu-sim: a simulated RavUZE gateway", 0), 0u) << help.out;
    for (const char* option : {"--config FILE", "--tcp PORT", "--pty LINK", "--port-file FILE", "--log FILE",
                               "--baud RATE", "--turnaround MS"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    ProcessResult demo = runSim({"--print-demo"});
    EXPECT_EQ(demo.status, 0);
    EXPECT_EQ(demo.out, gwsim::demoConfigText());
}

std::string waitForFile(const std::string& path)
{
    for (int i = 0; i < 100; ++i) {
        std::string text = readFile(path);
        if (!text.empty()) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

TEST(SimExecutable, ServesUntilASignalThenCleansUp)
{
    for (int signal : {SIGTERM, SIGINT}) {
        TempDir dir;
        const std::string portFile = dir.file("port");
        const std::string link = dir.file("ttySIM");
        const std::string log = dir.file("log");
        SimProcess sim({"--tcp", "0", "--port-file", portFile, "--pty", link, "--log", log}, dir.file("out"));
        ASSERT_TRUE(sim.started());
        std::string port = waitForFile(portFile);
        ASSERT_FALSE(port.empty());
        ASSERT_EQ(port.back(), '\n');
        TcpLink tcp(static_cast<std::uint16_t>(std::stoi(port)));
        ASSERT_TRUE(tcp.connected);
        EXPECT_EQ(tcp.exchange("C21A07FFFFF007CA"), "C11A07FFFFF007A9017010B900602E\r\n");
        PtyLink pty(link);
        EXPECT_EQ(pty.exchange("*").substr(0, 2), "C1");
        EXPECT_EQ(sim.stop(signal), 0);

        std::string out = readFile(dir.file("out"));
        EXPECT_NE(out.find("durevu-sim: Listening on 127.0.0.1:" + port.substr(0, port.size() - 1) + ".\n"),
                  std::string::npos) << out;
        EXPECT_NE(out.find(" linked as " + link + ".\n"), std::string::npos) << out;
        EXPECT_NE(out.find("durevu-sim: Device 26.7: application A90170 V1.0 B90060"), std::string::npos) << out;
        EXPECT_TRUE(out.ends_with("durevu-sim: Stopped.\n")) << out;
        EXPECT_EQ(readFile(dir.file("out.err")), "");
        EXPECT_EQ(readFile(log), "C21A07FFFFF007CA\n*\n");
        struct stat info{};
        EXPECT_NE(::lstat(link.c_str(), &info), 0) << "link removed";
        EXPECT_NE(::lstat(portFile.c_str(), &info), 0) << "port file removed";
    }
}

TEST(SimExecutable, ServesAConfigFileAndFailsWith1WhenItCannotServe)
{
    TempDir dir;
    const std::string config = dir.write("bus.cfg", "absent silent\ndevice 3.4 gateway\napplication A1 V1.0 B1\n"
                                                    "loader A2 V1.0 B1\nstate loader\n");
    const std::string portFile = dir.file("port");
    SimProcess sim({"--config", config, "--port-file", portFile}, dir.file("out"));
    std::string port = waitForFile(portFile);
    ASSERT_FALSE(port.empty());
    TcpLink tcp(static_cast<std::uint16_t>(std::stoi(port)));
    EXPECT_EQ(tcp.exchange("*"), readAnswer({3, 4}, 0xFFFFF0, "A0000210B00001") + "\r\n");

    // The same port again cannot be had.
    ProcessResult taken = runSim({"--config", config, "--tcp", port.substr(0, port.size() - 1)});
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.out.rfind("durevu-sim: Cannot listen on 127.0.0.1:" + port.substr(0, port.size() - 1) + ": ", 0),
              0u) << taken.out;
    EXPECT_EQ(sim.stop(SIGTERM), 0);

    const std::string plain = dir.write("plain", "x");
    ProcessResult pty = runSim({"--pty", plain});
    EXPECT_EQ(pty.status, 1);
    EXPECT_EQ(pty.out, "durevu-sim: Cannot link the pseudo-terminal as " + plain +
                           ": it exists and is no symbolic link.\n");
}

}  // namespace
