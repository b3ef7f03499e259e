// The simulated bus on its own: its codec, the devices' behaviour behind
// the request lines, and the fault rules that spoil their replies.
#include "SimBus.h"
#include "Support/SimFrames.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace simtest;

// ---- codec -------------------------------------------------------------------

TEST(SimCodec, CrcHasTheCheckValueAndZeroesOverAWholeFrame)
{
    // The digits are a fixed input with a known result, so a change to the checksum's polynomial,
    // start value or bit order shows up here first.
    const std::string check = "123456789";
    EXPECT_EQ(gwsim::detail::crc8(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x0B);
    Bytes frame;
    // The last byte, 2E, is the checksum of the 14 bytes before it. A checksum run over data plus
    // its own checksum gives 00, so a receiver can test a whole frame without splitting off the
    // last byte.
    ASSERT_TRUE(gwsim::detail::parseHexText("C11A07FFFFF007A9017010B900602E", frame));
    EXPECT_EQ(gwsim::detail::crc8(frame.data(), frame.size()), 0x00);
    // These two pin the test helper to the bytes on the wire: sealed appends the checksum as two
    // upper-case digits. Later tests build their requests with it, so an error here would spoil
    // them all.
    EXPECT_EQ(sealed("C21A07FFFFF007"), "C21A07FFFFF007CA");
    EXPECT_EQ(sealed("C31A07FFFFFC021A08"), "C31A07FFFFFC021A0819");
}

// A request line is turned into bytes by this parser, so what it refuses decides what counts as a
// frame. Blanks, a carriage return and an odd digit count all fail; the empty text is valid and
// gives no bytes.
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
        // The output starts with a stray byte so that a parser which appends, or leaves the target
        // untouched for empty text, fails the comparison. After a refusal the contents are not
        // checked.
        Bytes bytes{0x42};
        EXPECT_EQ(gwsim::detail::parseHexText(c.text, bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

// A plate is seven bytes: a letter nibble A and five decimal digits, one byte with the version's
// major and minor digit, then B and five digits. A5 V0.1 B90060 is padded on the left to A00005,
// 01, B90060.
TEST(SimCodec, PlateTextEncodesBcdNibbles)
{
    struct Case {
        std::string text;
        std::optional<std::string> hex;
    };
    // The V may be left out, case does not matter and several blanks may separate the parts.
    // Refused are the number 0, a sixth digit, version 0.0, a minor part above 9 (it has one
    // nibble), swapped letters and a missing part.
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
        // Both conditions are needed: the expectation above does not stop the test, so a wrongly
        // accepted text would otherwise dereference an empty optional.
        if (ok && c.hex) {
            EXPECT_EQ(gwsim::detail::hexText(plate.data(), plate.size()), *c.hex) << c.text;
        }
    }
}

// ---- the devices behind the gateway ------------------------------------------

TEST(SimBus, AnswersTheKnownPlateReadAndTheGatewayQuery)
{
    // The request reads as function C2, address 1A07 (26.7), location FFFFF0, count 07 and
    // checksum CA. The answer repeats address, location and count under function C1 and puts the
    // data before the checksum.
    Bus bus(gwsim::demoConfig());
    expectReply(bus.handle("C21A07FFFFF007CA"), line("C11A07FFFFF007A9017010B900602E"), "plate read");
    // Lower-case requests are understood, but the reply comes back in upper case.
    expectReply(bus.handle("c21a07fffff007ca"), line("C11A07FFFFF007A9017010B900602E"), "lower case");
    Reply query = bus.handle("*");
    // Thirty characters are 15 bytes: function, two for the address, three for the location,
    // count, seven plate bytes and the checksum.
    EXPECT_EQ(query.text.size(), 30u);
    expectReply(query, line(readAnswer(Gateway, 0xFFFFF0, "A9010021B90010")), "*");
    // The gateway is an ordinary device at its own address as well.
    expectReply(bus.handle(readRequest(Gateway, 0xFFFFF0, 7)), query, "gateway plate read");
}

// One read function serves several regions, chosen by location: the label at FFFF00, the plate at
// FFFFF0, and memory or flash elsewhere, depending on whether the application or the loader runs.
TEST(SimBus, ReadsPlatesLabelsAndMemoryAtAnyLocation)
{
    // Device 1.3 has no application and so starts in its loader, which makes its low locations
    // read as flash. Device 1.4 gets 122 digits, a label of exactly 61 bytes that leaves no room
    // for a closing zero.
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
    // Reads need not line up with what was stored. The 64 bytes from 0000FF are one unwritten
    // byte, the four preset ones and 59 more zeros; FFFFF3 is the fourth plate byte, so two bytes
    // give the version 10 and then B9.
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

// A line that is not a valid request gets an answer that cannot be taken for a frame, whereas an
// empty line gets none at all. The limits fixed here are a count from 1 to 64 and exactly as many
// data bytes as a write announces.
TEST(SimBus, MalformedRequestsGetANonFrameLineAndEmptyLinesNothing)
{
    Bus bus(gwsim::demoConfig());
    const std::string good = readRequest(Kitchen, 0x100, 4);
    std::string badCrc = good;
    // The last digit is replaced by one that surely differs, so the checksum is wrong whatever its
    // value was.
    badCrc.back() = badCrc.back() == '0' ? '1' : '0';
    // The sealed entries carry a correct checksum on purpose: the refusal must come from the
    // count, the length or the function code, not from the checksum test.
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

// A write's acknowledgement repeats location and count but not the data, so it does not show
// whether the bytes were kept. The plate row proves this: the write is acknowledged like the
// others, yet the read back still gives the old plate.
TEST(SimBus, WritesStoreBytesAndAreAcknowledgedWithoutData)
{
    Bus bus(gwsim::demoConfig());
    struct Case {
        int location;
        std::string data;
        std::string readBack;  // what a read of the same span then gives
    };
    // The second row is 128 digits, the full 64 bytes that one frame may carry.
    const Case cases[] = {
        {0x000200, "DEADBEEF", "DEADBEEF"},
        {0x000000, std::string(128, 'A'), std::string(128, 'A')},
        {0xFFFF00, textHex("Pantry") + "00", textHex("Pantry") + "00"},  // the label is writable
        {0xFFFFF0, "00000000000000", KitchenPlate},                     // the plate is not
    };
    for (const Case& c : cases) {
        std::string request = writeRequest(Kitchen, c.location, c.data);
        // Two hex digits make one byte, hence the halved length as the count.
        expectReply(bus.handle(request), line(writeAnswer(Kitchen, c.location, static_cast<int>(c.data.size() / 2))),
                    request);
        expectReply(bus.handle(readRequest(Kitchen, c.location, static_cast<int>(c.data.size() / 2))),
                    line(readAnswer(Kitchen, c.location, c.readBack)), "read back " + request);
    }
    // The label is held without its closing zero, although that byte was written. The flash stays
    // empty because a device running its application stores writes in its memory.
    auto state = bus.device(Kitchen);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->memory.at(0x200), 0xDE);
    EXPECT_EQ(std::string(state->label.begin(), state->label.end()), "Pantry");
    EXPECT_TRUE(state->flash.empty());
}

// Writing 01 to FFFFFA enters the loader and writing 01 to FFFFF8 starts the application. Other
// values are acknowledged without effect, so the acknowledgement alone does not tell which program
// runs; the plate read does.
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
    // The steps share one bus and build on each other, so their order matters: the third must find
    // the device in the loader and the last must find it in the application.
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

// The start is acknowledged just as on a device that can start. A client has to read the plate
// afterwards to learn that the loader is still running.
TEST(SimBus, DeviceWithoutApplicationAcknowledgesTheStartButStaysInItsLoader)
{
    Bus bus(gwsim::demoConfig());
    std::string start = writeRequest(Blank, 0xFFFFF8, "01");
    expectReply(bus.handle(start), line(writeAnswer(Blank, 0xFFFFF8, 1)), start);
    expectReply(bus.handle(readRequest(Blank, 0xFFFFF0, 7)), line(readAnswer(Blank, 0xFFFFF0, KitchenLoader)),
                "plate");
    EXPECT_TRUE(bus.device(Blank)->inLoader);
}

// The acknowledgement must carry the old address, because the sender is waiting for an answer from
// the device it addressed. Only the next request uses the new one.
TEST(SimBus, AddressChangeAnswersFromTheOldAddressAndMovesTheDevice)
{
    Bus bus(gwsim::demoConfig());
    // The two data bytes are the new address, net first: 1A08 is 26.8. The reply still names 1A07.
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
    // The parts are 10, 10, 7, 7 and 6 bytes. The marker fills offsets 20 to 26 and the plate
    // follows directly at 27 to 33; keep these lengths, since the flash test counts on 40 bytes.
    return zeros(10) + textHex("0123456789") + textHex("VivEraz") + plateHex + "AABBCCDDEEFF";
}

// The session runs in a fixed order: enter the loader, write the image in pieces, start the
// application. The plate is looked up at the start, not while writing, so until then the device
// keeps answering with its loader plate.
TEST(SimBus, FlashWritesInTheLoaderAndThePlateIsAdoptedOnStart)
{
    Bus bus(gwsim::demoConfig());
    bus.handle(writeRequest(Kitchen, 0xFFFFFA, "01"));
    const std::string image = imageHex("A9017011B90060");  // the same application, V1.1
    const int base = 0x001000;
    // Pieces of 16 bytes give writes of 16, 16 and 8, as substr shortens the last one. The plate
    // at offsets 27 to 33 is thereby split between the second and third write, so it must be found
    // in the assembled flash rather than in a single request.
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
    // The flash is keyed by absolute location, so image byte 0 is expected at 001000. Comparing
    // whole maps also catches bytes stored where none were sent.
    std::map<int, std::uint8_t> expected;
    for (std::size_t i = 0; i < flashed.size(); ++i) expected[base + static_cast<int>(i)] = flashed[i];
    EXPECT_EQ(state->flash, expected);
    EXPECT_EQ(state->memory, gwsim::demoConfig().devices[1].memory) << "loader writes must not reach the service memory";
    EXPECT_EQ(state->plate, (gwsim::Plate{0xA0, 0x00, 0x05, 0x01, 0xB9, 0x00, 0x60}));

    // The start finds the marker and takes the seven bytes behind it as the application's plate.
    // The version byte changes from 10 to 11.
    bus.handle(writeRequest(Kitchen, 0xFFFFF8, "01"));
    expectReply(bus.handle(readRequest(Kitchen, 0xFFFFF0, 7)), line(readAnswer(Kitchen, 0xFFFFF0, "A9017011B90060")),
                "adopted plate");
    EXPECT_FALSE(bus.device(Kitchen)->inLoader);

    // A new programming session starts from an erased flash.
    bus.handle(writeRequest(Kitchen, 0xFFFFFA, "01"));
    EXPECT_EQ(bus.device(Kitchen)->flash.size(), 40u) << "entering the loader alone erases nothing";
    // The first write of the new session does the erasing: the 40 old bytes go and the one just
    // written remains. A client that enters the loader and leaves again without writing loses
    // nothing.
    bus.handle(writeRequest(Kitchen, 0x000000, "55"));
    EXPECT_EQ(bus.device(Kitchen)->flash, (std::map<int, std::uint8_t>{{0, 0x55}}));
    // An image without the marker keeps the plate the device had.
    bus.handle(writeRequest(Kitchen, 0xFFFFF8, "01"));
    expectReply(bus.handle(readRequest(Kitchen, 0xFFFFF0, 7)), line(readAnswer(Kitchen, 0xFFFFF0, "A9017011B90060")),
                "anonymous image");
}

// Marker and plate count as found when they lie in flash without a gap. Unwritten locations must
// not be skipped or joined over, or a half-written image could start.
TEST(SimBus, AMarkerCutByAGapIsNoPlate)
{
    Bus bus(gwsim::demoConfig());
    // The device starts without application; the marker and plate stand
    // split around a hole at 0x0107.
    const std::string first = textHex("VivEraz");
    // The marker takes 000100 to 000106, so a plate would have to begin at 000107, the byte left
    // out. No loader entry is needed first, because this device is already in its loader.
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

// An address nobody holds is answered according to the configured mode, which keeps a missing
// device apart from a faulty one. The query follows the same rule once the configuration has no
// gateway.
TEST(SimBus, AbsentDevicesAreSilentOrGetANonFrameLine)
{
    gwsim::Config config = gwsim::demoConfig();
    const std::string request = readRequest({26, 99}, 0xFFFFF0, 7);
    // A fresh bus is built for each check, since the mode is taken from the configuration at
    // construction.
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
    // Cuts and insertions are placed by the 30-character answer: half of it is 15 characters, 28
    // leaves off the checksum, and 29 and 31 miss the right length by one digit. The blank goes in
    // front of the data, after 14 characters. The two frames from elsewhere have their checksum
    // recomputed, so a receiver can reject them only by comparing address and location with its
    // request.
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
        // The fields are kind, access, address, location, skip and times. An empty address or
        // location matches any; skip 0 and times 1 spoil just the first request, so the second
        // must come back clean.
        config.faults.push_back({c.kind, Access::Any, std::nullopt, std::nullopt, 0, 1});
        Bus bus(config);
        expectReply(bus.handle(request), c.reply, "kind " + std::to_string(static_cast<int>(c.kind)));
        expectReply(bus.handle(request), line(good), "once only");
    }
}

// These three kinds change parts of a frame: the address, the location or the place before the
// data. The NAK line has none of these, so it has to pass unchanged.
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
    // Skips of 0, 1 and 2 spread the three rules over three queries. This works because each rule
    // counts every matching query, even one that another rule spoils; otherwise the second query
    // would come back clean.
    config.faults.push_back({FaultKind::Short, Access::Query, std::nullopt, std::nullopt, 0, 1});
    config.faults.push_back({FaultKind::Long, Access::Query, std::nullopt, std::nullopt, 1, 1});
    config.faults.push_back({FaultKind::BadAddress, Access::Query, std::nullopt, std::nullopt, 2, 1});
    Bus bus(config);
    const std::string good = readAnswer(Gateway, 0xFFFFF0, "A9010021B90010");
    // Each call uses up one query, so these lines depend on their order. The fourth finds all
    // three rules spent.
    EXPECT_EQ(bus.handle("*").text.size(), 29u);
    EXPECT_EQ(bus.handle("*").text.size(), 31u);
    EXPECT_EQ(bus.handle("*").text.substr(0, 6), "C1G701");
    EXPECT_EQ(bus.handle("*").text, good);
    // Query rules leave the plate read of the same device alone.
    expectReply(bus.handle(readRequest(Gateway, 0xFFFFF0, 7)), line(good), "read is no query");
}

// A rule fires when access, address and location all match, its skip count is used up and its
// times are not. Requests that fail to match leave both counts alone.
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
    // A times value of -1 means without end, and 0 switches the rule off. With skip 1 and times 2,
    // five writes give one answer, two losses and two answers. In the last row the first three
    // requests and the fifth do not match, so the fourth is the one skipped and the sixth the one
    // dropped.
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
            // Silence is a sure sign of a dropped reply here, because the demo bus answers even
            // absent devices with a line.
            EXPECT_EQ(reply.action == Action::Silence, c.dropped[i]) << c.what << ", request " << i;
        }
    }
}

// Faults touch the reply after the request has been carried out. A client that sees no answer
// therefore cannot conclude that its write was not done, and this is the situation a repeated
// write has to cope with.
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

// What a rule does for an absent device depends on whether it supplies an answer or damages one.
// NonFrame brings its own line and so breaks the silence; BadCrc needs a frame and leaves the
// silence as it is.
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

}  // namespace
