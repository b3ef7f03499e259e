// The upload command, run as the real program against the gateway
// simulator over TCP and over the pseudo-terminal: what it prints, byte for
// byte, what it leaves in the device's flash, and that a failed upload never
// ends with the success line.
#include "Support/CmdTestBus.h"
#include "Support/Link.h"
#include "Support/HexFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace hexfixture;
using cmdtest::Bus;

// The suites below run on the command tests' fixture: the bus, started with
// ASSERT_TRUE(serve(...)).
using CmdUpload = cmdtest::CmdTest;

namespace {

// Both addresses lead to the same simulated bus, so a test that runs over either link can expect
// the same output and the same flash contents.
std::string interfaceOf(const Bus& bus, Link link)
{
    return link == Link::Tcp ? bus.tcp() : bus.pty();
}

// The plate starts zeroed and is filled from the front, so a shorter list would leave zeros at its
// end. A longer one would be copied past the end of the plate; the lists here hold seven bytes
// each.
gwsim::Plate plateOf(const Bytes& bytes)
{
    gwsim::Plate plate{};
    std::copy(bytes.begin(), bytes.end(), plate.begin());
    return plate;
}

// The plates of the fixtures; 26.7 of the test bus runs A90170 V1.0 B90060.
const Bytes V11 = {0xA9, 0x01, 0x70, 0x11, 0xB9, 0x00, 0x60};
// Differs from V11 only in the fourth byte, the version. Application and board still match the
// device, so the only finding left is that the firmware is older.
const Bytes V09 = {0xA9, 0x01, 0x70, 0x09, 0xB9, 0x00, 0x60};
// Only the third byte differs from the plate of 26.7, so the mismatch found is the application and
// not the version or the board.
const Bytes OtherApplication = {0xA9, 0x01, 0x71, 0x10, 0xB9, 0x00, 0x60};
const Bytes OtherBoard = {0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00, 0x61};
const Bytes PumpV12 = {0xA9, 0x01, 0x80, 0x12, 0xB9, 0x00, 0x61};  // for 26.20, in its loader, board B90061

// 150 bytes from 000000h with the plate at 20: three segments of 64, 64 and 22 bytes.
Bytes imageWith(const Bytes& plate)
{
    // Without a plate the image keeps its 150 bytes, so it splits into the same three segments and
    // uploadLines() describes both kinds of image.
    if (plate.empty())
        return counting(150);
    // The marked plate takes 14 bytes, so 20 + 14 + 116 = 150. The second run starts counting at
    // 34, the offset it lands on, as if the counting had gone on beneath the plate.
    return concat({counting(20), marked(plate), counting(116, 34)});
}

// One block at location 0. hexText() closes the text with an end-of-file record, which the cut-off
// and trailing-data tests below rely on when they take the text apart.
std::string hexWith(const Bytes& plate)
{
    return hexText({{0, imageWith(plate)}});
}

// What the device's flash must hold after an upload of imageWith(plate).
std::map<int, std::uint8_t> flashOf(const Bytes& image, int location = 0)
{
    // The map has entries only for the image's own locations. Comparing it for equality with the
    // simulator's flash therefore also catches bytes written outside the image, not just wrong or
    // absent ones.
    std::map<int, std::uint8_t> flash;
    for (std::size_t i = 0; i < image.size(); ++i)
        flash[location + static_cast<int>(i)] = image[i];
    return flash;
}

std::string deviceLines(const std::string& device, std::initializer_list<const char*> texts)
{
    // Each text becomes a line of its own with the device in front, so a caller passes neither the
    // prefix nor the newline.
    std::string lines;
    for (const char* text : texts)
        lines += device + ": " + text + "\n";
    return lines;
}

// Everything from the switch to the loader to the success line, for the
// three-segment fixture.
std::string uploadLines(const std::string& device)
{
    // The percentage counts finished segments, not bytes, and is rounded down: after one of three
    // it is 33 and after two 66, although 64 of 150 bytes would be 42 percent. A fixture with
    // another number of segments needs other figures.
    return deviceLines(device, {"Enter program loader.", "Start upload."}) +
           "Write 000000h:64 ... done  33%.\n"
           "Write 000040h:64 ... done  66%.\n"
           "Write 000080h:22 ... done 100%.\n" +
           deviceLines(device, {"Upload completed.", "Start application."});
}

std::string success(const std::string& device)
{
    // Kept apart from uploadLines() because an upload can get through all its writes and the
    // application start and still fail when the device is checked afterwards. Those tests append
    // their own ending.
    return uploadLines(device) + device + ": Programming device successful.\n";
}

const std::string Forced = "durevu: Upload forced.\n";
// Closes a refusal for a different application, a different board or firmware without a plate.
// Firmware that fits but is no newer gets the Canceled line instead.
const std::string Denied = "durevu: Upload denied. (Use option force).\n";
// Used for firmware that is up to date or older. The line alone does not settle the exit status:
// up to date ends with 0, older with 1.
const std::string Canceled = "durevu: Upload canceled. (Use option force).\n";

// "26.7" as the simulator names it.
gwsim::Address simAddress(const std::string& word)
{
    // The word must contain a dot. For "26.7" the dot is at 2, which gives the numbers 26 and 7;
    // zero-padded words such as "026.007" would give the same pair.
    const std::size_t dot = word.find('.');
    return {std::stoi(word.substr(0, dot)), std::stoi(word.substr(dot + 1))};
}

bool sentAnyWrite(const std::vector<std::string>& log)
{
    // C3 opens every write request, and the order to enter the program loader is one too. A false
    // result thus means that the device was not even switched to its loader, not only that its
    // flash was left alone.
    for (const std::string& line : log)
        if (line.rfind("C3", 0) == 0)
            return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Qualification: every result, with and without force, over both links.

struct QualificationRow {
    // Becomes the first part of the test's name, so it may hold only letters, digits and
    // underscores and must differ from row to row.
    const char* name;
    std::string device;  // address word
    std::string hex;     // the firmware file
    bool force;
    // The text without the empty line that ends the program's output; the test body adds that
    // newline.
    std::string output;  // the handler's output
    int status;
    // Independent of the status: a device left without an application has taken the whole image
    // and the run still exits with 1, while up-to-date firmware exits with 0 and writes nothing.
    bool uploads;                // whether the flash must then hold the image
    Bytes image;                 // what was uploaded
    // No value means that the plate is not checked, as for a silent device or one that still has
    // no application after the upload.
    std::optional<Bytes> plate;  // the plate the device reports afterwards
};

// GoogleTest finds this overload through the row's type and prints the name when a test fails.
// Without it the message would show the row as raw bytes.
void PrintTo(const QualificationRow& row, std::ostream* out)
{
    *out << row.name;
}

// Combine() delivers its pairs as tuples, hence the tuple as parameter. Each row runs once per
// link with one expected output, so the text must not depend on the link.
class UploadQualification : public cmdtest::CmdTest,
                            public testing::WithParamInterface<std::tuple<QualificationRow, Link>> {};

// Runs the program once and then checks two sides: what it printed and returned, and what the
// simulated device holds or the bus log shows. A correct message over a wrong flash still fails.
TEST_P(UploadQualification, ActsOnTheFitOfTheFirmware)
{
    const auto& [row, link] = GetParam();
    ASSERT_TRUE(serve(cmdtest::BaseBus));
    TempDir dir;
    // The program is started in this directory and gets the bare name, so the messages quote
    // "fw.hex" and not a temporary path that changes from run to run.
    dir.write("fw.hex", row.hex);

    std::vector<std::string> words{"upload", "fw.hex", interfaceOf(bus, link), row.device};
    // The force word comes last, after the device address; the command takes its parameters by
    // position.
    if (row.force)
        words.push_back("force");
    ProcessResult run = runDurevu(words, 60, dir.path());
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.out, row.output + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, row.status);

    // Looked up for every row but asserted only in the branches that read it, because rows for a
    // silent device check neither flash nor plate.
    const std::optional<gwsim::DeviceState> device = bus.simulator().device(simAddress(row.device));
    if (row.uploads) {
        ASSERT_TRUE(device);
        EXPECT_TRUE(device->flash == flashOf(row.image)) << "the flash differs from the firmware image";
    } else {
        // The log is searched instead of the flash, so that a switch to the loader without any
        // data would be noticed too.
        EXPECT_FALSE(sentAnyWrite(bus.log())) << "a refused upload must write nothing";
    }
    if (row.plate) {
        ASSERT_TRUE(device);
        EXPECT_TRUE(device->plate == plateOf(*row.plate));
    }
}

// The program prints both parts of an address with three digits, so 26.7 on the command line comes
// back as 026.007.
const std::string Kitchen = "026.007";
const std::string OlderText = "durevu: Firmware in \"fw.hex\" is older version.\n";
const std::string OtherAppText = "durevu: Firmware in \"fw.hex\" contains different application.\n";
const std::string OtherBoardText = "durevu: Firmware in \"fw.hex\" is destined for different board.\n";
const std::string AnonymousText =
    "durevu: No type plate found in binary.\ndurevu: Anonymous Firmware given in \"fw.hex\".\n";
const std::string EmptyText = "durevu: Empty Firmware given in \"fw.hex\".\n";

// The rows come in pairs, without and with force, to show where force changes the result. It turns
// a poor fit or an absent plate into an upload, but it helps neither an empty firmware nor a
// silent device: those rows expect the same text and status 1 both times, with no "Upload forced"
// line.
INSTANTIATE_TEST_SUITE_P(
    CmdUpload, UploadQualification,
    testing::Combine(
        testing::Values(
            QualificationRow{"Newer", "26.7", hexWith(V11), false, success(Kitchen), 0, true, imageWith(V11), V11},
            QualificationRow{"NewerForced", "26.7", hexWith(V11), true, success(Kitchen), 0, true, imageWith(V11), V11},
            QualificationRow{"UpToDate", "26.7", hexWith(PlateA90170), false,
                             Kitchen + ": Firmware is up to date.\n" + Canceled, 0, false, {}, PlateA90170},
            QualificationRow{"UpToDateForced", "26.7", hexWith(PlateA90170), true,
                             Kitchen + ": Firmware is up to date.\n" + Forced + success(Kitchen), 0, true,
                             imageWith(PlateA90170), PlateA90170},
            QualificationRow{"Older", "26.7", hexWith(V09), false, OlderText + Canceled, 1, false, {}, PlateA90170},
            QualificationRow{"OlderForced", "26.7", hexWith(V09), true, OlderText + Forced + success(Kitchen), 0, true,
                             imageWith(V09), V09},
            QualificationRow{"OtherApplication", "26.7", hexWith(OtherApplication), false, OtherAppText + Denied, 1,
                             false, {}, PlateA90170},
            QualificationRow{"OtherApplicationForced", "26.7", hexWith(OtherApplication), true,
                             OtherAppText + Forced + success(Kitchen), 0, true, imageWith(OtherApplication),
                             OtherApplication},
            QualificationRow{"OtherBoard", "26.7", hexWith(OtherBoard), false, OtherBoardText + Denied, 1, false, {},
                             PlateA90170},
            QualificationRow{"OtherBoardForced", "26.7", hexWith(OtherBoard), true,
                             OtherBoardText + Forced + success(Kitchen), 0, true, imageWith(OtherBoard), OtherBoard},
            QualificationRow{"Anonymous", "26.7", hexWith({}), false, AnonymousText + Denied, 1, false, {},
                             PlateA90170},
            // Without a marker in the flash the device keeps the plate it had.
            QualificationRow{"AnonymousForced", "26.7", hexWith({}), true, AnonymousText + Forced + success(Kitchen),
                             0, true, imageWith({}), PlateA90170},
            QualificationRow{"DeviceInItsLoader", "26.20", hexWith(PumpV12), false, success("026.020"), 0, true,
                             imageWith(PumpV12), PumpV12},
            // A device without application gains one from a firmware with a
            // plate; without a plate it stays in its loader.
            QualificationRow{"DeviceWithoutApplication", "26.33", hexWith(V11), false, success("026.033"), 0, true,
                             imageWith(V11), V11},
            QualificationRow{"DeviceLeftWithoutApplication", "26.33", hexWith({}), true,
                             AnonymousText + Forced + uploadLines("026.033") +
                                 deviceLines("026.033", {"No application found on device.",
                                                         "Programming device failed."}),
                             1, true, imageWith({}), std::nullopt},
            QualificationRow{"EmptyFirmware", "26.7", eof(), false, EmptyText, 1, false, {}, PlateA90170},
            QualificationRow{"EmptyFirmwareForced", "26.7", eof(), true, EmptyText, 1, false, {}, PlateA90170},
            QualificationRow{"DeviceSilent", "26.50", hexWith(V11), false, "026.050: No response.\n", 1, false, {},
                             std::nullopt},
            QualificationRow{"DeviceSilentForced", "26.50", hexWith(V11), true, "026.050: No response.\n", 1, false,
                             {}, std::nullopt}),
        testing::Values(Link::Tcp, Link::Pty)),
    [](const testing::TestParamInfo<std::tuple<QualificationRow, Link>>& info) {
        // GoogleTest needs unique names within a suite, and each row runs on two links, so the
        // link's name is appended to the row's.
        return std::string(std::get<0>(info.param).name) + linkName(std::get<1>(info.param));
    });

TEST_F(CmdUpload, SilentDeviceBehindAGatewayInItsLoaderIsDenied)
{
    ASSERT_TRUE(serve(cmdtest::GatewayInLoader));
    TempDir dir;
    dir.write("fw.hex", hexWith(V11));
    // Force is given to show that it does not lift this refusal. The message also replaces the
    // plain "No response" that the same silent address gives behind a gateway running normally.
    expectRun({"upload", dir.file("fw.hex"), bus.tcp(), "26.50", "force"},
                       "durevu: Operation denied, gateway is in program loader mode.\n", 1);
    EXPECT_FALSE(sentAnyWrite(bus.log()));
}

// ---------------------------------------------------------------------------
// Parameters

TEST_F(CmdUpload, ParametersAreCheckedInOrderAndStopBeforeAnyBusTraffic)
{
    ASSERT_TRUE(serve(cmdtest::BaseBus));
    TempDir dir;
    dir.write("fw.hex", hexWith(V11));
    const std::string tcp = bus.tcp();

    // The expected text ends after its last message; the loop adds the empty line that closes
    // every run.
    struct Row {
        std::vector<std::string> words;
        std::string output;
    };
    // The rows grow by one word at a time, so each shows which check comes next. "upl" and
    // "UPLOAD" are both taken as the command, while "Force" is refused: the command may be
    // shortened and written in capitals, the force word may not be.
    const std::vector<Row> rows = {
        {{"upload"}, "durevu upload  ...? : <filename> missing.\n"},
        // A file that does not load is reported before the missing interface.
        {{"upl", "missing.hex"}, "durevu: File open failure: \"missing.hex\".\n"},
        {{"upload", "fw.hex"}, "durevu upload fw.hex  ...? : <interface> missing.\n"},
        {{"upload", "fw.hex", tcp}, "durevu upload fw.hex " + tcp + "  ...? : <address> missing.\n"},
        {{"upload", "fw.hex", tcp, "26.x"}, "durevu upload fw.hex " + tcp + " \"26.x\" : Invalid value for <address>\n"},
        {{"upload", "fw.hex", tcp, "26.0"}, "durevu: Broadcast address (0) not allowed here.\n"
                                            "durevu upload fw.hex " + tcp + " \"26.0\" : Invalid value for <address>\n"},
        {{"upload", "fw.hex", tcp, "26.7", "Force"},
         "durevu upload fw.hex " + tcp + " 26.7 \"Force\" : Invalid value for force\n"},
        {{"upload", "fw.hex", tcp, "26.7", "-force"},
         "durevu upload fw.hex " + tcp + " 26.7 \"-force\" : Invalid value for force\n"},
        {{"UPLOAD", "fw.hex", tcp, "26.7", "force", "now"}, "durevu: Unexpected parameter: \"now\".\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        ProcessResult run = runDurevu(row.words, 30, dir.path());
        EXPECT_EQ(run.out, row.output + "\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 1);
    }
    // The rows name the real gateway address, so an empty log shows that the program held back and
    // not that it had nowhere to send to. The check comes before the run with the bad interface,
    // which could not reach this bus anyway.
    EXPECT_TRUE(bus.log().empty()) << "no request may be sent for a parameter error";

    // An interface that cannot be opened is the transport's to report.
    ProcessResult run = runDurevu({"upload", "fw.hex", dir.file("ttyNONE"), "26.7"}, 30, dir.path());
    EXPECT_EQ(run.out, "durevu: Port: \"" + dir.file("ttyNONE") + "\": Open failure.\n\n");
    EXPECT_EQ(run.status, 1);
}

TEST_F(CmdUpload, FirmwareWhoseLocationsCollideIsRefusedBeforeAnyBusTraffic)
{
    // 000100h and 1000100h are the same bus location: one segment would
    // overwrite the other in the device.
    ASSERT_TRUE(serve(cmdtest::BaseBus));
    TempDir dir;
    // The second block's address modulo 1000000h is 100h, the start of the first block. Its 4
    // bytes would therefore fall onto the first bytes of the marked plate. Force is given and must
    // not help.
    dir.write("fw.hex", hexText({{0x100, concat({marked(V11), counting(10)})}, {0x1000100, counting(4)}}));
    ProcessResult run = runDurevu({"upload", "fw.hex", bus.tcp(), "26.7", "force"}, 30, dir.path());
    EXPECT_EQ(run.out, "durevu: Firmware in \"fw.hex\" overlaps itself in the 24-bit location space.\n\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(bus.log().empty());
}

TEST_F(CmdUpload, FileWithoutEndOfFileRecordIsRefusedEvenWithForceBeforeAnyBusTraffic)
{
    // The first records of a whole firmware, as a copy that broke off
    // leaves them: the plate is there, most of the data is not.
    const std::string whole = hexWith(V11);
    // Searches for a line end from the middle of the text and cuts right behind it, so the last
    // record kept is complete. The file is then wrong only in lacking its end, not in having a
    // damaged record.
    const std::string cut = whole.substr(0, whole.find('\n', whole.size() / 2) + 1);
    // Guards the fixture itself: if the cut still held the end-of-file record, the refusals below
    // would be tested with the wrong input.
    ASSERT_EQ(cut.find(eof()), std::string::npos);
    ASSERT_TRUE(serve(cmdtest::BaseBus));
    TempDir dir;
    dir.write("cut.hex", cut);
    const std::string refusal = "durevu: Firmware in \"cut.hex\" has no end-of-file record; the file may be cut off.\n";
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "with force" : "without force");
        std::vector<std::string> words{"upload", "cut.hex", bus.tcp(), "26.7"};
        if (force)
            words.push_back("force");
        expectRun(words, refusal, 1, 30, dir.path());
    }
    EXPECT_TRUE(bus.log().empty()) << "a cut-off file must not reach the bus";
    // The simulated device starts with an empty flash, so any entry here would come from the
    // refused upload.
    EXPECT_TRUE(bus.simulator().device({26, 7})->flash.empty());
    EXPECT_TRUE(bus.simulator().device({26, 7})->plate == plateOf(PlateA90170));
}

TEST_F(CmdUpload, DataRecordsBehindTheEndOfFileRecordAreUploadedToo)
{
    ASSERT_TRUE(serve(cmdtest::BaseBus));
    TempDir dir;
    const Bytes image = imageWith(V11);
    // The first 64 bytes with their end record, then the rest behind it and
    // no second end record.
    const std::string tail = hexText({{64, Bytes(image.begin() + 64, image.end())}});
    dir.write("fw.hex", hexText({{0, Bytes(image.begin(), image.begin() + 64)}}) +
                            tail.substr(0, tail.size() - eof().size()));
    // The full success text includes the lines for the segments at 000040h and 000080h, so a
    // reader that stopped at the end record would fail here and not only in the flash comparison.
    expectRun({"upload", "fw.hex", bus.tcp(), "26.7"}, success(Kitchen), 0, 30, dir.path());
    EXPECT_TRUE(bus.simulator().device({26, 7})->flash == flashOf(image));
}

TEST_F(CmdUpload, AddressesAboveTheLocationSpaceWrapIntoIt)
{
    ASSERT_TRUE(serve(cmdtest::BaseBus));
    TempDir dir;
    // 14 bytes of marked plate and 50 more make exactly one segment of 64, which is why a single
    // write line reports 100 percent.
    const Bytes image = concat({marked(V11), counting(50)});
    // Only the low 24 bits of an address reach the bus: 08001000h becomes 001000h, the location in
    // the expected write line and in the flash below.
    dir.write("fw.hex", hexText({{0x08001000, image}}));
    ProcessResult run = runDurevu({"upload", "fw.hex", bus.tcp(), "26.7"}, 30, dir.path());
    EXPECT_EQ(run.out, deviceLines(Kitchen, {"Enter program loader.", "Start upload."}) +
                           "Write 001000h:64 ... done 100%.\n" +
                           deviceLines(Kitchen, {"Upload completed.", "Start application.",
                                                 "Programming device successful."}) +
                           "\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(bus.simulator().device({26, 7})->flash == flashOf(image, 0x1000));
}

// ---------------------------------------------------------------------------
// Faults on the way

namespace {

std::string segmentRepeats(const std::string& prefix, int from, int to)
{
    std::string lines;
    // Both ends are included, so 1 to 1 gives one line and 2 to 9 gives the eight that remain
    // after a first repeat written out by the caller.
    for (int r = from; r <= to; ++r)
        lines += prefix + "failed .. repeat #" + std::to_string(r) + "\n";
    return lines;
}

// Repeats #1 to #9 of a segment, each behind the link's line.
std::string silentRepeats(const std::string& prefix, const std::string& linkLine)
{
    std::string lines;
    // The prefix has no line end, so the link's message follows it on the same line. That message
    // ends the line, and "failed" starts a new one.
    for (int r = 1; r <= 9; ++r)
        lines += prefix + linkLine + "failed .. repeat #" + std::to_string(r) + "\n";
    return lines;
}

// Left without a newline because the outcome is printed onto the same line. Every attempt prints
// this start again, so the expected texts repeat it for each one.
const std::string Second = "Write 000040h:64 ... ";
// Built from Kitchen, which must stay above it: constants of one file are initialised from top to
// bottom, and this text would otherwise read a string that does not exist yet.
const std::string Head = deviceLines(Kitchen, {"Enter program loader.", "Start upload."}) +
                         "Write 000000h:64 ... done  33%.\n";
const std::string Tail = "Write 000080h:22 ... done 100%.\n" +
                         deviceLines(Kitchen, {"Upload completed.", "Start application.",
                                               "Programming device successful."});
// The tenth attempt's line. Nine numbered repeats follow the first attempt, and when the last of
// them fails the command gives up instead of announcing a repeat #10.
const std::string GiveUp = Second + "failed .. give up.\n" + Kitchen + ": Programming device failed.\n";
// A write of one byte, value 1, to location FFFFFAh of device 26.7 (1Ah and 07h). It is sent
// before an upload, and again after giving up so that the device stays in its loader.
const std::string EnterLoader = cmdtest::requestLine("C3 1A 07 FF FF FA 01 01");

std::string faultBus(const std::string& rule)
{
    // The rule is added as one more line to the description of the ordinary bus, so the devices
    // stay as they are and only the named replies go wrong.
    return cmdtest::BaseBus + "fault " + rule + "\n";
}

}  // namespace

// Unlike the qualification rows, each of these fixes its link, because a lost reply shows
// differently: the serial link just repeats, while TCP reports the failure of its socket first.
struct FaultRow {
    const char* name;
    Link link;
    std::string rule;
    std::string output;
    int status;
};

void PrintTo(const FaultRow& row, std::ostream* out)
{
    *out << row.name;
}

class UploadFaults : public cmdtest::CmdTest, public testing::WithParamInterface<FaultRow> {};

// The firmware is newer than what the device runs, so no question of fit arises and the fault
// alone decides the outcome.
TEST_P(UploadFaults, RepeatsARefusedSegmentAndNeverReportsAFailureAsSuccess)
{
    const FaultRow& row = GetParam();
    ASSERT_TRUE(serve(faultBus(row.rule)));
    TempDir dir;
    dir.write("fw.hex", hexWith(V11));
    // The limit is longer than in the other tests because a gateway that stays silent costs a
    // timeout for each of ten attempts and one more for the final order to the device.
    ProcessResult run = runDurevu({"upload", "fw.hex", interfaceOf(bus, row.link), "26.7"}, 90, dir.path());
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.out, row.output + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, row.status);

    // A status of 0 must be backed by the device: the repeated segment may leave neither a gap nor
    // a stray byte in the flash, and the new plate must be in force.
    if (row.status == 0) {
        EXPECT_TRUE(bus.simulator().device({26, 7})->flash == flashOf(imageWith(V11)));
        EXPECT_TRUE(bus.simulator().device({26, 7})->plate == plateOf(V11));
    } else {
        // The device is left waiting in its loader, never in a half-written application.
        EXPECT_TRUE(bus.simulator().device({26, 7})->inLoader);
    }
}

// A fault limited to one reply produces a single repeat and then the normal ending; one without a
// limit runs through all nine repeats to the give-up line. After a lost connection only the first
// failure names the link, and the later repeats fail without such a line.
INSTANTIATE_TEST_SUITE_P(
    CmdUpload, UploadFaults,
    testing::Values(
        // The serial link keeps going after a silent second; the segment is sent again.
        FaultRow{"ReplyDroppedOncePty", Link::Pty, "drop write device 26.7 location 000040 times 1",
                 Head + segmentRepeats(Second, 1, 1) + Second + "done  66%.\n" + Tail, 0},
        FaultRow{"ReplyDamagedOnceTcp", Link::Tcp, "badcrc write device 26.7 location 000040 times 1",
                 Head + segmentRepeats(Second, 1, 1) + Second + "done  66%.\n" + Tail, 0},
        FaultRow{"ReplyDamagedOncePty", Link::Pty, "garbage write device 26.7 location 000040 times 1",
                 Head + segmentRepeats(Second, 1, 1) + Second + "done  66%.\n" + Tail, 0},
        FaultRow{"ReplyDroppedAlwaysPty", Link::Pty, "drop write device 26.7 location 000040",
                 Head + segmentRepeats(Second, 1, 9) + GiveUp, 1},
        FaultRow{"ReplyRefusedAlwaysTcp", Link::Tcp, "nonframe write device 26.7 location 000040",
                 Head + segmentRepeats(Second, 1, 9) + GiveUp, 1},
        // On TCP the timeout ends the link; the repeat goes out on a new one.
        FaultRow{"ReplyDroppedOnceTcp", Link::Tcp, "drop write device 26.7 location 000040 times 1",
                 Head + Second + "durevu: Socket receive failure.\nfailed .. repeat #1\n" + Second +
                     "done  66%.\n" + Tail,
                 0},
        // A gateway that falls silent for good costs every attempt its
        // timeout, then the order to stay in the loader its own.
        FaultRow{"GatewaySilentFromTheSecondSegmentOnTcp", Link::Tcp, "drop any skip 4",
                 Head + silentRepeats(Second, "durevu: Socket receive failure.\n") + Second +
                     "durevu: Socket receive failure.\nfailed .. give up.\ndurevu: Socket receive failure.\n" +
                     Kitchen + ": Programming device failed.\n",
                 1},
        FaultRow{"ConnectionLostTcp", Link::Tcp, "close write device 26.7 location 000040 times 1",
                 Head + Second + "durevu: Connection closed by server.\nfailed .. repeat #1\n" +
                     segmentRepeats(Second, 2, 9) + GiveUp,
                 1}),
    [](const testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

TEST_F(CmdUpload, GivingUpTellsTheDeviceToStayInItsLoader)
{
    ASSERT_TRUE(serve(faultBus("nonframe write device 26.7 location 000040")));
    TempDir dir;
    dir.write("fw.hex", hexWith(V11));
    ProcessResult run = runDurevu({"upload", "fw.hex", bus.tcp(), "26.7"}, 30, dir.path());
    EXPECT_EQ(run.status, 1);

    // Ten attempts at the second segment, then the program loader once more,
    // then nothing.
    const std::vector<std::string> log = bus.log();
    const Bytes image = imageWith(V11);
    // A write to device 1Ah 07h at location 000040h with 40h, that is 64, bytes of data. The loop
    // adds image bytes 64 to 127, the second of the three segments.
    std::string request = "C3 1A 07 00 00 40 40";
    for (std::size_t i = 64; i < 128; ++i)
        request += " " + hex2(image[i]);
    const std::string second = cmdtest::requestLine(request);
    // The loop below starts at size() - 11, which would wrap to a huge index if the log were
    // shorter, so the test has to stop here.
    ASSERT_GE(log.size(), 11u);
    // Covers the ten entries before the last one. Comparing whole requests shows that every repeat
    // carried the same location and data as the first attempt.
    for (std::size_t i = log.size() - 11; i < log.size() - 1; ++i)
        EXPECT_EQ(log[i], second) << i;
    // Being the last entry also shows that neither the third segment nor an order to start the
    // application was sent after giving up.
    EXPECT_EQ(log.back(), EnterLoader);
}

TEST_F(CmdUpload, LinkLostOnThePseudoTerminalFailsTheUpload)
{
    ASSERT_TRUE(serve(cmdtest::BaseBus));
    TempDir dir;
    // 14 + 25600 bytes make 401 segments, far more than the five that the cutter waits for.
    dir.write("fw.hex", hexText({{0, concat({marked(V11), counting(64 * 400)})}}));

    // The gateway goes away once a few segments are through; the firmware
    // is long enough that the upload is still going when it does.
    std::atomic<bool> done{false};
    // The thread watches the log while the main thread waits for the program. No assertion that
    // returns from the test may stand between here and the join, because destroying a thread that
    // is still joinable ends the whole process.
    std::thread cutter([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            int writes = 0;
            // Counts afresh on each pass. The prefix includes the top byte of the location, 00, so
            // data writes are counted but the order to enter the loader, which goes to FFFFFAh, is
            // not.
            for (const std::string& line : bus.log())
                writes += line.rfind("C31A0700", 0) == 0 ? 1 : 0;
            if (writes >= 5) {
                bus.simulator().stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    ProcessResult run = runDurevu({"upload", "fw.hex", bus.pty(), "26.7"}, 60, dir.path());
    // Releases the cutter if the program ended before five writes were seen; otherwise the join
    // would wait for the thread's own deadline.
    done = true;
    cutter.join();
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("successful"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("failed .. give up.\n026.007: Programming device failed.\n\n"), std::string::npos)
        << run.out;
}

// ---------------------------------------------------------------------------
// A device that acknowledges every write but keeps running its old
// application: the upload did not take, whatever the acknowledgements said.

namespace {

// A minimal gateway on 127.0.0.1 with one device, 26.7, whose loader
// acknowledges every write and whose application always reports
// A90170 V1.0 B90060.
class DeafLoader {
public:
    // Binds to port 0, so the system picks a free port, and getsockname() reads back which one it
    // was. The thread starts only after listen() has succeeded, so a client can connect as soon as
    // this returns true. After a false return the destructor still closes the socket.
    bool start()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        port = ntohs(address.sin_port);
        server = std::thread([this] { serve(); });
        return true;
    }
    ~DeafLoader()
    {
        // The order matters: the flag ends the loop, the join waits for it, and only then is the
        // listening socket closed, since the loop may still be polling it.
        stopping = true;
        if (server.joinable())
            server.join();
        if (listener >= 0)
            ::close(listener);
    }
    // Has a usable port only after start() has returned true; until then it is 0.
    std::string interface() const { return "127.0.0.1:" + std::to_string(port); }

private:
    void serve()
    {
        // Ends the thread even if the flag is not set in time, so the join in the destructor
        // cannot wait for ever.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int client = -1;
        std::string line;
        while (!stopping && std::chrono::steady_clock::now() < deadline) {
            // Serves one client at a time: while one is connected only its socket is polled, and a
            // further connection waits in the listen queue until the first is gone.
            pollfd fd{client >= 0 ? client : listener, POLLIN, 0};
            // The short wait lets the loop look at the stop flag about twenty times a second even
            // when nothing arrives.
            if (::poll(&fd, 1, 50) <= 0)
                continue;
            if (client < 0) {
                client = ::accept(listener, nullptr, nullptr);
                continue;
            }
            char c;
            // Covers both a closed connection, where recv() returns 0, and an error. Either way
            // the loop goes back to accepting, so a program that reconnects is served again.
            if (::recv(client, &c, 1, 0) != 1) {
                ::close(client);
                client = -1;
                continue;
            }
            // Carriage returns are dropped and the newline completes a request, so both line
            // endings are accepted. The reply is sent with both characters.
            if (c == '\r')
                continue;
            if (c != '\n') {
                line += c;
                continue;
            }
            const std::string reply = answer(line) + "\r\n";
            line.clear();
            // MSG_NOSIGNAL turns a client that has gone away into an error return; otherwise
            // SIGPIPE would end the whole test program.
            if (::send(client, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
                ::close(client);
                client = -1;
            }
        }
        if (client >= 0)
            ::close(client);
    }

    std::string answer(const std::string& request)
    {
        Bytes bytes;
        // Takes two hex digits per byte: "C31A07" becomes C3h, 1Ah, 07h. An empty line gives no
        // bytes and is turned away by the length check below.
        for (std::size_t i = 0; i + 1 < request.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(request.substr(i, 2), nullptr, 16)));
        // The shortest request has eight bytes: one for the command, two for the address, three
        // for the location, one for the length and one for the checksum. Requests for any other
        // device get the same refusal.
        if (bytes.size() < 8 || bytes[1] != 26 || bytes[2] != 7)
            return "NAK";
        // Puts the three bytes together with the highest first, so FFh FFh FAh becomes FFFFFAh.
        const int location = bytes[3] << 16 | bytes[4] << 8 | bytes[5];
        if (bytes[0] == 0xC3) {
            // Only the location of the order is looked at, not the value written. Writes to other
            // locations are acknowledged without being stored, and that is how the upload appears
            // to succeed.
            if (location == 0xFFFFFA)
                inLoader = true;
            if (location == 0xFFFFF8)
                inLoader = false;
            return frame({0xC0, 26, 7, bytes[3], bytes[4], bytes[5], bytes[6]});
        }
        Bytes reply = {0xC1, 26, 7, bytes[3], bytes[4], bytes[5], bytes[6]};
        // The plate depends on the state alone. In the loader the device names a different one, so
        // the switch is believed; after the start order it gives the old application's plate
        // again, whatever was uploaded.
        const Bytes plate = inLoader ? Bytes{0xA0, 0x00, 0x05, 0x01, 0xB9, 0x00, 0x60} : PlateA90170;
        // Returns as many bytes as the request asked for. The plate fills the first seven at
        // FFFFF0h; bytes beyond it, and all other locations, read as zero.
        for (int i = 0; i < bytes[6]; ++i)
            reply.push_back(location == 0xFFFFF0 && i < 7 ? plate[static_cast<std::size_t>(i)] : 0);
        return frame(reply);
    }

    static std::string frame(Bytes bytes)
    {
        // The checksum is taken over the bytes before it is added to them. The parameter is a
        // copy, so the caller's list stays as it was.
        bytes.push_back(cmdtest::crc8(bytes));
        std::string text;
        for (std::uint8_t byte : bytes)
            text += hex2(byte);
        return text;
    }

    int listener = -1;
    std::uint16_t port = 0;
    // Set by the test's thread and read by the server thread, hence atomic. The loader state below
    // needs no such care because only the server thread uses it.
    std::atomic<bool> stopping{false};
    bool inLoader = false;
    std::thread server;
};

}  // namespace

TEST_F(CmdUpload, DeviceStillReportingItsOldPlateIsAFailedUpload)
{
    DeafLoader gateway;
    ASSERT_TRUE(gateway.start());
    TempDir dir;
    dir.write("fw.hex", hexWith(V11));
    ProcessResult run = runDurevu({"upload", "fw.hex", gateway.interface(), "26.7"}, 30, dir.path());
    EXPECT_FALSE(run.timedOut);
    // The upload runs to its end without a complaint, and the failure comes from reading the plate
    // afterwards: the file holds V1.1 and the device still answers V1.0.
    EXPECT_EQ(run.out, uploadLines(Kitchen) +
                           deviceLines(Kitchen, {"Device reports A90170 V1.0 B90060, not the uploaded firmware.",
                                                 "Programming device failed."}) +
                           "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
}

// A reader that goes away in the middle of an upload, as `| head -3` does,
// must not leave the device in its loader: the upload goes on to its end, and
// only the exit status and one line on standard error tell of the lost output.
TEST_F(CmdUpload, ReaderThatGoesAwayMidwayDoesNotStopTheUpload)
{
    ASSERT_TRUE(serve(cmdtest::BaseBus));
    TempDir dir;
    const std::string hex = dir.write("fw.hex", hexWith(V11));
    int ends[2];
    // Close-on-exec keeps the program from inheriting the read end. If it held one itself, the
    // pipe would still have a reader after the thread closes its end, and the broken pipe would
    // not occur.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::string seen;
    std::thread reader([&seen, in = ends[0]] {
        // Byte by byte, so that nothing behind the third line is taken.
        int lines = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (lines < 3 && std::chrono::steady_clock::now() < deadline) {
            // Polling with a limit lets the thread notice its deadline when no output comes; a
            // plain read would block for as long as the pipe stays open and empty.
            pollfd ready = {in, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char c;
            if (::read(in, &c, 1) != 1)
                break;
            seen += c;
            lines += c == '\n' ? 1 : 0;
        }
        ::close(in);
    });
    // The real second after the application start gives the reader the
    // time to go away before the upload's last lines.
    ChildOptions options;
    options.streams.out = ends[1];
    options.environment = {DefaultStartPause};
    // The parent keeps its own copy of the write end during the run and closes it before the join.
    // If fewer than three lines came, the reader then sees the end of the pipe at once instead of
    // waiting for its deadline.
    const ProcessResult run = runDurevuWith({"upload", hex, bus.tcp(), "26.7"}, options, 60);
    ::close(ends[1]);
    reader.join();

    EXPECT_FALSE(run.timedOut);
    // A write to a pipe without a reader raises SIGPIPE, which by default ends the process. No
    // signal here means that the program outlived it and could go on with the upload.
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "durevu: Standard output: Broken pipe.\n");
    // Read only after the join, so the string is no longer being changed. Exactly three lines
    // confirm that the reader left after the first segment, with two still to be written.
    EXPECT_EQ(seen, "026.007: Enter program loader.\n026.007: Start upload.\nWrite 000000h:64 ... done  33%.\n");
    const std::optional<gwsim::DeviceState> device = bus.simulator().device({26, 7});
    ASSERT_TRUE(device.has_value());
    EXPECT_TRUE(device->flash == flashOf(imageWith(V11))) << "the flash differs from the firmware image";
    EXPECT_TRUE(device->plate == plateOf(V11));
    // The program went on to start the application after its output was lost, so the device is not
    // left waiting for a firmware.
    EXPECT_FALSE(device->inLoader);
}
