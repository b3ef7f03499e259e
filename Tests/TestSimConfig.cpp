// The simulator's configuration text: every statement, every error, and the
// example file that is the demo bus.
#include "GatewaySim.h"
#include "Support/Process.h"
#include "Support/SimFrames.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace simtest;

// One text holds the statements together with the layout the parser must tolerate: comment and
// blank lines, indentation, a carriage return at the line end, and blanks between hex bytes.
// Statements after a device line belong to that device until the next one.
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
    // This must stop the test on a mismatch, because the lines below index both devices.
    ASSERT_EQ(config.devices.size(), 2u);
    EXPECT_EQ(config.absent, gwsim::AbsentMode::Silent);
    const gwsim::DeviceConfig& gateway = config.devices[0];
    EXPECT_EQ(gateway.address, Gateway);
    EXPECT_TRUE(gateway.isGateway);
    EXPECT_EQ(gateway.application, (gwsim::Plate{0xA9, 0x01, 0x00, 0x21, 0xB9, 0x00, 0x10}));
    // The plate text and the seven hex bytes lead to the same form: A00001 V1.0 B90010 becomes A0
    // 00 01, 10, B9 00 10.
    EXPECT_EQ(gateway.loader, (gwsim::Plate{0xA0, 0x00, 0x01, 0x10, 0xB9, 0x00, 0x10}));
    EXPECT_TRUE(gateway.startInLoader);
    // Blanks around a label are cut off, but a # inside it belongs to the text; it does not start
    // a comment there.
    EXPECT_EQ(std::string(gateway.label.begin(), gateway.label.end()), "Hall # 3");
    const gwsim::DeviceConfig& other = config.devices[1];
    EXPECT_EQ(other.address, (Address{255, 254}));
    EXPECT_FALSE(other.isGateway);
    // The word none satisfies the required application line and leaves the plate empty. The
    // all-zero loader plate is accepted because it is given as hex; the written form refuses a
    // number 0.
    EXPECT_FALSE(other.application);
    EXPECT_EQ(other.loader, gwsim::Plate{});
    EXPECT_EQ(other.label, (Bytes{0x41, 0x00, 0x42}));
    // Bytes on a memory line go to consecutive locations, so 0102 at 10h fills 10h and 11h.
    // Several lines add to the same map, the location may end in h, and FFFFFF is the last one
    // that can be set.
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
    // A rule without times and one with times always both end up as -1, the value for a rule that
    // does not run out.
    EXPECT_EQ(config.faults[1].times, -1);
    EXPECT_EQ(config.faults[2].access, Access::Read);
    EXPECT_EQ(config.faults[2].times, -1);
    EXPECT_EQ(config.faults[3].kind, FaultKind::Close);
    // The settings after the access word may come in any order; here times stands before skip.
    EXPECT_EQ(config.faults[3].skip, 4);
    EXPECT_EQ(config.faults[3].times, 1);
}

// The messages are compared word for word, including the line number, so a change to the parser's
// wording has to be made here too.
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
                    "badaddress, otheraddress, otherlocation, blank or late."},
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
        // A value set before parsing reveals whether a failed parse has already written to the
        // caller's configuration.
        config.absent = gwsim::AbsentMode::Silent;
        std::string error;
        EXPECT_FALSE(gwsim::parseConfig(c.text, config, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(config.absent, gwsim::AbsentMode::Silent) << "a failed parse leaves the config alone";
    }
}

// The demo bus exists twice, as a file and as code. Comparing them device by device, in order,
// means that an edit to one needs the same edit in the other.
TEST(SimConfig, TheExampleFileIsTheDemoBus)
{
    // The macro must be a string literal, since the path is joined to it at compile time. The file
    // lies two levels above the test data, in the simulator's own folder.
    gwsim::Config file = parsed(readFile(DUREVU_TEST_DATA "/../../Simulator/demo.cfg"));
    gwsim::Config demo = gwsim::demoConfig();
    ASSERT_EQ(file.devices.size(), demo.devices.size());
    // The loop needs equal counts, and the checks at the end reach up to the fourth device.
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

}  // namespace
