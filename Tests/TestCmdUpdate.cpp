// The update command: the choice of a firmware for a device on its own,
// then the real program against the gateway simulator over TCP and over the
// pseudo-terminal: the plan's exact output and that it only reads plates,
// go's exact output, status and flash, the rerun that completes what failed,
// a signal between two devices, a lost link, and the run's record.
#include "Commands/UpdatePlan.h"
#include "Support/CmdTestBus.h"
#include "Support/HexFixture.h"
#include "Support/Link.h"
#include "Support/Listing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <map>

using namespace hexfixture;

namespace {

// Taken from the source tree by absolute path, so the check works from whatever directory the
// tests run in.
const std::string Checker = std::string(DUREVU_SOURCE_DIR) + "/Tests/Support/check_report.py";
const std::string Schema = std::string(DUREVU_SOURCE_DIR) + "/Doc/durevu-report.schema.json";

// Builds a plate from the three texts of a device line. It does not check them; the choice test
// asserts isValid() on the device's plate before it uses a row.
PexTypePlate plate(const char* application, const char* version, const char* board)
{
    return PexTypePlate(PexApplicationType(application), PexVersion(version), PexBoardType(board));
}

// ---------------------------------------------------------------------------
// The choice of a firmware, without bus or files.

struct ChoiceRow {
    const char* name;
    PexTypePlate device;
    std::vector<FirmwareAtHand> files;
    PlanAction action;
    // Indexes into files, in the order of that list.
    std::vector<std::size_t> chosen;
    std::string text;
};

// GoogleTest finds this through the type's namespace and prints the row's name when a case fails,
// instead of the raw bytes of the struct.
void PrintTo(const ChoiceRow& row, std::ostream* out)
{
    *out << row.name;
}

class UpdateChoice : public testing::TestWithParam<ChoiceRow> {};

TEST_P(UpdateChoice, ChoosesTheNewestFileOfTheDevicesBoardAndApplication)
{
    const ChoiceRow& row = GetParam();
    // A mistyped plate in the table should fail here, and not pass for a device that no firmware
    // fits.
    ASSERT_TRUE(row.device.isValid());
    // The step refers to files by index only. That is why the text below needs the same list again
    // to turn the indexes into names.
    const PlanStep step = planFor(row.device, row.files);
    EXPECT_EQ(step.action, row.action);
    EXPECT_EQ(step.files, row.chosen);
    EXPECT_EQ(printPlanAction(step, row.files), row.text);
}

// The last member stands for the content: equal values mean the same bytes. V11 and V11Copy share
// "11", while V11Other has the same plate with other bytes. Sister and OtherBoard carry higher
// versions than V11, so a choice that ignored application or board would pick them and fail.
const FirmwareAtHand V10{"a10.hex", plate("A90170", "V1.0", "B90060"), "10"};
const FirmwareAtHand V11{"a11.hex", plate("A90170", "V1.1", "B90060"), "11"};
const FirmwareAtHand V11Other{"a11-other.hex", plate("A90170", "V1.1", "B90060"), "11b"};
const FirmwareAtHand V11Copy{"copy.hex", plate("A90170", "V1.1", "B90060"), "11"};
const FirmwareAtHand Sister{"a71.hex", plate("A90171", "V2.0", "B90060"), "71"};
const FirmwareAtHand OtherBoard{"b61.hex", plate("A90170", "V1.5", "B90061"), "61"};

// A running device names its application, so files must match that and the board, and the highest
// version wins. A loader names only its board. V10 and V11 are one application there, and the
// newer is taken; V11 and Sister are two, and nothing tells which belongs on the device. When
// several fit, the older V10 is not listed, hence {0, 2}.
INSTANTIATE_TEST_SUITE_P(
    Rules, UpdateChoice,
    testing::Values(
        ChoiceRow{"NewerTakesTheHighestVersion", plate("A90170", "V0.9", "B90060"), {V10, V11, Sister, OtherBoard},
                  PlanAction::UploadNewer, {1}, "upload a11.hex (newer)"},
        ChoiceRow{"SameVersionIsUpToDate", plate("A90170", "V1.1", "B90060"), {V11, V10},
                  PlanAction::UpToDate, {0}, "up to date"},
        ChoiceRow{"DeviceAheadOfEveryFile", plate("A90170", "V1.2", "B90060"), {V10, V11},
                  PlanAction::OlderAtHand, {1}, "older firmware at hand: a11.hex, skipped"},
        // The board and the application must both match; a newer version of
        // the application for another board is no firmware for this one.
        ChoiceRow{"OtherBoardOnly", plate("A90170", "V1.0", "B90062"), {V11, OtherBoard},
                  PlanAction::NoFirmware, {}, "no firmware for this device"},
        ChoiceRow{"OtherApplicationOnly", plate("A90172", "V1.0", "B90060"), {V11, Sister},
                  PlanAction::NoFirmware, {}, "no firmware for this device"},
        ChoiceRow{"NoFilesAtAll", plate("A90170", "V1.0", "B90060"), {},
                  PlanAction::NoFirmware, {}, "no firmware for this device"},
        ChoiceRow{"TwoDifferentFilesWithOnePlate", plate("A90170", "V1.0", "B90060"), {V11, V10, V11Other},
                  PlanAction::SeveralFit, {0, 2}, "several files fit: a11.hex, a11-other.hex, skipped"},
        // The same bytes under another name are one firmware, not a conflict.
        ChoiceRow{"SameBytesUnderTwoNames", plate("A90170", "V1.0", "B90060"), {V11, V11Copy},
                  PlanAction::UploadNewer, {0}, "upload a11.hex (newer)"},
        ChoiceRow{"LoaderGetsTheOneApplicationOfItsBoard", plate("A00005", "V0.1", "B90060"), {V10, OtherBoard, V11},
                  PlanAction::UploadToLoader, {2}, "upload a11.hex (program loader)"},
        ChoiceRow{"LoaderWithSeveralApplicationsOfItsBoard", plate("A00005", "V0.1", "B90060"), {V11, Sister},
                  PlanAction::SeveralFit, {0, 1}, "several files fit: a11.hex, a71.hex, skipped"},
        ChoiceRow{"LoaderOfAnotherBoard", plate("A00005", "V0.1", "B90070"), {V11, Sister},
                  PlanAction::NoFirmware, {}, "no firmware for this device"}),
    [](const testing::TestParamInfo<ChoiceRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The command against the simulated bus.

// A net with a device of every kind the plan tells apart. 26.7's second
// segment is refused ten times in a row: its first upload gives up, the
// next one goes through.
const std::string UpdateBus = R"(absent nonframe
device 26.1 gateway
application A90100 V2.1 B90010
loader A00001 V1.0 B90010
label Gateway hall 3

device 26.2
application A90170 V1.0 B90060
loader A00005 V0.1 B90060

device 26.3
application A90170 V1.1 B90060
loader A00005 V0.1 B90060

device 26.4
application A90170 V1.2 B90060
loader A00005 V0.1 B90060

device 26.5
application A90180 V1.1 B90061
loader A00006 V0.2 B90061
state loader

device 26.6
application none
loader A00005 V0.1 B90060

device 26.7
application A90170 V1.0 B90060
loader A00005 V0.1 B90060

device 26.8
application A90170 V0.9 B90060
loader A00005 V0.1 B90060

device 26.9
application A90300 V1.0 B90070
loader A00007 V0.1 B90070
)";
// 000040h is 64, the start of the second segment. The first try and nine repeats use up the ten
// faults exactly as the upload gives up, so the next run meets none.
const std::string GivesUpOnce = "fault nonframe write device 26.7 location 000040 times 10\n";

const Bytes V10Plate = {0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00, 0x60};
const Bytes V11Plate = {0xA9, 0x01, 0x70, 0x11, 0xB9, 0x00, 0x60};
const Bytes PumpV12Plate = {0xA9, 0x01, 0x80, 0x12, 0xB9, 0x00, 0x61};

// 150 bytes from 000000h with the plate at 20: three segments of 64, 64 and 22.
Bytes imageWith(const Bytes& plateBytes)
{
    // The marked plate fills the 14 bytes from 20 to 33, so the counting goes on at 34, and 20 +
    // 14 + 116 makes 150. A change of the total changes the segments, and with them the Write
    // lines in success() and givesUp().
    return concat({counting(20), marked(plateBytes), counting(116, 34)});
}

// The firmware folder of the tests: three usable files, two that are left
// out, and a file that is no HEX file at all.
void writeFirmwareFolder(const TempDir& dir)
{
    // The folder has to exist before the first file is written into it. Of the files below,
    // noplate.HEX shows that the extension counts in upper case too, and readme.txt is passed over
    // without a message, which is why LeftOut does not mention it.
    std::filesystem::create_directory(dir.file("fw"));
    dir.write("fw/A90170_V10_B90060.hex", hexText({{0, imageWith(V10Plate)}}));
    dir.write("fw/A90170_V11_B90060.hex", hexText({{0, imageWith(V11Plate)}}));
    dir.write("fw/A90180_V12_B90061.hex", hexText({{0, imageWith(PumpV12Plate)}}));
    dir.write("fw/empty.hex", eof());
    dir.write("fw/noplate.HEX", hexText({{0, counting(150)}}));
    dir.write("fw/readme.txt", "not a firmware\n");
}

// The names are relative because every run that uses this text has the temporary directory as its
// working directory.
const std::string LeftOut = "durevu: Left out \"fw/empty.hex\": empty.\n"
                            "durevu: Left out \"fw/noplate.HEX\": no type plate.\n";
const std::string V11File = "fw/A90170_V11_B90060.hex";

std::string success(const std::string& device)
{
    // The percentage counts segments and not bytes: after one of three it is 33, although 64 of
    // 150 bytes would be 42. Two of three give 66, so the fraction is cut off and not rounded.
    return device + ": Enter program loader.\n" + device + ": Start upload.\n" +
           "Write 000000h:64 ... done  33%.\n"
           "Write 000040h:64 ... done  66%.\n"
           "Write 000080h:22 ... done 100%.\n" +
           device + ": Upload completed.\n" + device + ": Start application.\n" + device +
           ": Programming device successful.\n";
}

std::string givesUp(const std::string& device)
{
    // The first segment goes through, so only the second one repeats.
    std::string lines = device + ": Enter program loader.\n" + device + ": Start upload.\n" +
                        "Write 000000h:64 ... done  33%.\n";
    // Nine repeats are announced, and the tenth failed try ends the upload with "give up". No
    // "Start application." follows, which leaves the device in its loader for the rerun to find.
    for (int repeat = 1; repeat <= 9; ++repeat)
        lines += "Write 000040h:64 ... failed .. repeat #" + std::to_string(repeat) + "\n";
    return lines + "Write 000040h:64 ... failed .. give up.\n" + device + ": Programming device failed.\n";
}

const std::string FirstPlan = LeftOut +
    "026.001: A90100 V2.1 B90010 -> no firmware for this device\n"
    "026.002: A90170 V1.0 B90060 -> upload " + V11File + " (newer)\n"
    "026.003: A90170 V1.1 B90060 -> up to date\n"
    "026.004: A90170 V1.2 B90060 -> older firmware at hand: " + V11File + ", skipped\n"
    "026.005: A00006 V0.2 B90061 -> upload fw/A90180_V12_B90061.hex (program loader)\n"
    "026.006: A00005 V0.1 B90060 -> upload " + V11File + " (program loader)\n"
    "026.007: A90170 V1.0 B90060 -> upload " + V11File + " (newer)\n"
    "026.008: A90170 V0.9 B90060 -> upload " + V11File + " (newer)\n"
    "026.009: A90300 V1.0 B90070 -> no firmware for this device\n"
    "Planned: 5 uploads, 1 up to date, 2 without firmware.\n";

const std::string SecondPlan = LeftOut +
    "026.001: A90100 V2.1 B90010 -> no firmware for this device\n"
    "026.002: A90170 V1.1 B90060 -> up to date\n"
    "026.003: A90170 V1.1 B90060 -> up to date\n"
    "026.004: A90170 V1.2 B90060 -> older firmware at hand: " + V11File + ", skipped\n"
    "026.005: A90180 V1.2 B90061 -> up to date\n"
    "026.006: A90170 V1.1 B90060 -> up to date\n"
    "026.007: A00005 V0.1 B90060 -> upload " + V11File + " (program loader)\n"
    "026.008: A90170 V1.1 B90060 -> up to date\n"
    "026.009: A90300 V1.0 B90070 -> no firmware for this device\n"
    "Planned: 1 uploads, 5 up to date, 2 without firmware.\n";

std::string interfaceOf(const cmdtest::Bus& bus, Link link)
{
    return link == Link::Tcp ? bus.tcp() : bus.pty();
}

bool isWrite(const std::string& request)
{
    // The log holds requests as hex without blanks, and a write begins with C3 where a read has
    // C2. rfind with position 0 compares the beginning only, so a C3 further on does not count.
    return request.rfind("C3", 0) == 0;
}

// The records of a report file, one JSON object a line.
std::vector<nlohmann::json> recordsOf(const std::string& path)
{
    std::vector<nlohmann::json> records;
    const std::string text = readFile(path);
    std::size_t begin = 0;
    // Expects a line feed after each record, the last one included, since begin moves to the
    // position behind it. A line that is not JSON makes parse throw, which fails the test.
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        records.push_back(nlohmann::json::parse(text.substr(begin, end - begin)));
        begin = end + 1;
    }
    return records;
}

void expectValidRecords(const std::string& path)
{
    // The checker's exit status is the verdict on the whole file; its output is shown only when
    // the check fails.
    const ProcessResult checked = runProcess({DUREVU_PYTHON, Checker, Schema, path}, 60);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

// CmdTest already is a GoogleTest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second testing::Test base.
class CmdUpdate : public cmdtest::CmdTest, public testing::WithParamInterface<Link> {};

// Four runs on one bus whose state carries over: a plan alone, a go in which 26.7 fails, a rerun
// that repairs it, and a run with nothing left to do. Each expectation rests on what the run
// before it left in the devices, so the order cannot be changed.
TEST_P(CmdUpdate, PlansReadingPlatesOnlyThenGoesOnPastAFailureAndTheRerunCompletesIt)
{
    ASSERT_TRUE(serve(UpdateBus + GivesUpOnce));
    TempDir dir;
    writeFirmwareFolder(dir);
    const std::string link = interfaceOf(bus, GetParam());

    // Without the word go the command prints its plan and the hint, and ends with status 0 even
    // though uploads are due.
    expectRun({"update", "fw", link, "26", "1", "10"}, FirstPlan + "(Use option go.)\n", 0, 60, dir.path());
    for (const std::string& request : bus.log())
        EXPECT_FALSE(isWrite(request)) << "the plan wrote " << request;
    // The gateway call (its query and its label), then one plate read per
    // address: no device's label.
    for (const std::string& request : bus.log())
        EXPECT_TRUE(request == "*" || request.find("FFFFF007") == 6 || request.rfind("C21A01FFFF003D", 0) == 0)
            << request;

    // Set for the three go runs only. The plan run above has no report file, which is why three
    // records are expected at the end and not four.
    ChildOptions options;
    options.workDir = dir.path();
    options.environment = {"DUREVU_REPORT=" + dir.file("runs.jsonl")};
    ProcessResult go = runDurevuWith({"upd", "fw", link, "26", "1", "10", "go"}, options, 120);
    // One failed device does not stop the others: 26.8 is still programmed after 26.7 gave up. The
    // failure shows in the last line and in status 1. Output taken directly like this ends with
    // one more line feed than the texts passed to expectRun.
    EXPECT_EQ(go.out, FirstPlan + success("026.002") + success("026.005") + success("026.006") + givesUp("026.007") +
                          success("026.008") + "Updated: 4 of 5; failed: 026.007.\n\n");
    EXPECT_EQ(go.err, "");
    EXPECT_EQ(go.status, 1);

    const Bytes v11 = imageWith(V11Plate);
    // These three get the same V1.1 image from different starts: 26.2 and 26.8 had an older
    // application, 26.6 had none.
    for (const gwsim::Address address : {gwsim::Address{26, 2}, {26, 6}, {26, 8}}) {
        const auto device = bus.simulator().device(address);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->flash.size(), v11.size());
        // Bounded by both sizes, so that a flash that is too short is reported by the size check
        // above and not by an out-of-range access here.
        for (std::size_t i = 0; i < v11.size() && i < device->flash.size(); ++i)
            ASSERT_EQ(device->flash.at(static_cast<int>(i)), v11[i]) << "byte " << i;
    }

    // Nothing has to tell this run what failed before: the plates it reads now lead to a plan with
    // 26.7 alone.
    ProcessResult rerun = runDurevuWith({"update", "fw", link, "26", "1", "10", "go"}, options, 120);
    EXPECT_EQ(rerun.out, SecondPlan + success("026.007") + "Updated: 1 of 1.\n\n");
    EXPECT_EQ(rerun.status, 0);

    // Nothing is left to do, and nothing is written.
    bus.clearLog();
    ProcessResult done = runDurevuWith({"update", "fw", link, "26", "1", "10", "go"}, options, 120);
    // 26.7 has joined the devices that are up to date, which makes six.
    EXPECT_NE(done.out.find("Planned: 0 uploads, 6 up to date, 2 without firmware.\nUpdated: 0 of 0.\n\n"),
              std::string::npos)
        << done.out;
    EXPECT_EQ(done.status, 0);
    for (const std::string& request : bus.log())
        EXPECT_FALSE(isWrite(request)) << request;

    expectValidRecords(dir.file("runs.jsonl"));
    const std::vector<nlohmann::json> records = recordsOf(dir.file("runs.jsonl"));
    // One record for each go run, all in the same file, in the order of the runs.
    ASSERT_EQ(records.size(), 3u);
    const nlohmann::json& first = records[0]["update"];
    EXPECT_EQ(records[0]["outcome"], "gave-up");
    EXPECT_EQ(first["planned"], 5);
    EXPECT_EQ(first["updated"], 4);
    EXPECT_EQ(first["failed"], nlohmann::json::array({"026.007"}));
    // The plan lists all nine devices, while "devices" below lists just the five that were to be
    // uploaded. The same index therefore means different devices: plan[3] is 26.4, devices[3] is
    // 26.7.
    EXPECT_EQ(first["plan"].size(), 9u);
    EXPECT_EQ(first["plan"][3]["action"], "older-at-hand");
    ASSERT_EQ(first["devices"].size(), 5u);
    const nlohmann::json& failed = first["devices"][3];
    EXPECT_EQ(failed["address"], "026.007");
    EXPECT_EQ(failed["outcome"], "gave-up");
    EXPECT_EQ(failed["repeats"], 9);
    EXPECT_EQ(failed["gave_up"], 2);
    EXPECT_EQ(failed["left_in"], "program-loader");
    // Taken from the plate as it was before the upload, so it shows V1.0 although the device has
    // been in its loader since.
    EXPECT_EQ(failed["device_before"]["version"], "V1.0");
    const nlohmann::json& programmed = first["devices"][0];
    EXPECT_EQ(programmed["outcome"], "programmed");
    EXPECT_EQ(programmed["device_after"]["version"], "V1.1");
    EXPECT_EQ(programmed["file"], V11File);
    // The second file is the V1.1 one. The equal hash ties what was sent to the device to the file
    // the run read.
    EXPECT_EQ(programmed["sha256"], first["files"][1]["sha256"]);
    EXPECT_FALSE(programmed.contains("left_in"));
    EXPECT_EQ(records[1]["outcome"], "ok");
    // The first run left 26.7 in its loader, and the second records that as its starting point.
    EXPECT_EQ(records[1]["update"]["devices"][0]["device_before"]["program_loader"], true);
}

INSTANTIATE_TEST_SUITE_P(Links, CmdUpdate, testing::Values(Link::Tcp, Link::Pty),
                         [](const testing::TestParamInfo<Link>& info) { return linkName(info.param); });

using CmdUpdateRun = cmdtest::CmdTest;

// The firmware comes first of all: a missing file is reported even though an interface and a net
// follow. Once the folder has been read, its LeftOut lines precede every later complaint, so each
// such row begins with them.
TEST_F(CmdUpdateRun, ParametersAreCheckedInOrderBeforeAnyBusTraffic)
{
    ASSERT_TRUE(serve(UpdateBus));
    TempDir dir;
    writeFirmwareFolder(dir);
    const std::string tcp = bus.tcp();
    struct Row {
        std::vector<std::string> words;
        std::string output;
    };
    // The word go may follow the net directly or come after a full range. Right after the net,
    // "Go" is therefore taken for a device number and refused as <devBegin>; after the range, "GO"
    // is refused as go itself. A first device without a last one is incomplete.
    const std::vector<Row> rows = {
        {{"update"}, "durevu update  ...? : <firmware> missing.\n"},
        {{"update", "missing.hex", tcp, "26"}, "durevu: File open failure: \"missing.hex\".\n"},
        {{"update", "fw"}, LeftOut + "durevu update fw  ...? : <interface> missing.\n"},
        {{"update", "fw", tcp}, LeftOut + "durevu update fw " + tcp + "  ...? : <net> missing.\n"},
        {{"update", "fw", tcp, "256"}, LeftOut + "durevu update fw " + tcp + " \"256\" : Invalid value for <net>\n"},
        {{"update", "fw", tcp, "26", "1"}, LeftOut + "durevu update fw " + tcp + " 26 1  ...? : <devEnd> missing.\n"},
        // Only the exact word carries a plan out.
        {{"update", "fw", tcp, "26", "Go"}, LeftOut + "durevu update fw " + tcp + " 26 \"Go\" : Invalid value for <devBegin>\n"},
        {{"update", "fw", tcp, "26", "1", "9", "GO"},
         LeftOut + "durevu update fw " + tcp + " 26 1 9 \"GO\" : Invalid value for go\n"},
        {{"update", "fw", tcp, "26", "go", "now"}, LeftOut + "durevu: Unexpected parameter: \"now\".\n"},
        {{"update", "fw", tcp, "0", "go"}, LeftOut + "durevu: Broadcast address 0 not allowed here.\n"},
        {{"update", "fw", tcp, "26", "0", "5"}, LeftOut + "durevu: Broadcast address 0 not allowed here.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        expectRun(row.words, row.output, 1, 30, dir.path());
    }
    // All rows share one bus and one log, so a request from any of them would show here.
    EXPECT_TRUE(bus.log().empty()) << "no request may be sent for a parameter error";
}

TEST_F(CmdUpdateRun, OneFileServesItsDevicesAndAnUnusableOneLeavesAPlanWithoutFirmware)
{
    ASSERT_TRUE(serve(UpdateBus));
    TempDir dir;
    dir.write("pump.hex", hexText({{0, imageWith(PumpV12Plate)}}));
    dir.write("blank.hex", hexText({{0, counting(150)}}));
    // A range may run downwards: from 5 to 3 the devices are read and listed as 5, 4, 3. With the
    // pump's file as the only firmware, the two A90170 devices have none, whatever their version.
    expectRun({"update", "pump.hex", bus.tcp(), "26", "5", "3"},
              "026.005: A00006 V0.2 B90061 -> upload pump.hex (program loader)\n"
              "026.004: A90170 V1.2 B90060 -> no firmware for this device\n"
              "026.003: A90170 V1.1 B90060 -> no firmware for this device\n"
              "Planned: 1 uploads, 0 up to date, 2 without firmware.\n"
              "(Use option go.)\n",
              0, 30, dir.path());
    // A file that cannot be used is no error. The plan is made with no firmware at all, go finds
    // nothing to upload, and the status is 0.
    expectRun({"update", "blank.hex", bus.tcp(), "26", "2", "2", "go"},
              "durevu: Left out \"blank.hex\": no type plate.\n"
              "026.002: A90170 V1.0 B90060 -> no firmware for this device\n"
              "Planned: 0 uploads, 0 up to date, 1 without firmware.\n"
              "Updated: 0 of 0.\n",
              0, 30, dir.path());
    // Covers both runs: the first was not told to go, and the second had nothing to send.
    for (const std::string& request : bus.log())
        EXPECT_FALSE(isWrite(request)) << request;
}

TEST_F(CmdUpdateRun, GatewayInItsLoaderOrSilentIsRefusedBeforeAnyDevice)
{
    ASSERT_TRUE(serve(cmdtest::GatewayInLoader));
    TempDir dir;
    writeFirmwareFolder(dir);
    // The folder is read before the gateway is asked, so LeftOut still comes ahead of the refusal.
    // No plan is printed.
    expectRun({"update", "fw", bus.tcp(), "26", "go"},
              LeftOut + "durevu: Operation denied, gateway is in program loader mode.\n", 1, 30, dir.path());
    // No plate read may appear either: the refusal comes before the plan is made.
    for (const std::string& request : bus.log())
        EXPECT_EQ(request, "*");
}

// A connection the gateway closes stays closed: the device in flight fails
// as upload reports it, and the rest is not attempted.
TEST_F(CmdUpdateRun, LostLinkEndsTheRunWithTheRestNotAttempted)
{
    // The connection closes on the second segment of 26.5, the second device in the plan's upload
    // order. 26.2 is complete by then and three devices are still to come.
    ASSERT_TRUE(serve(UpdateBus + "fault close write device 26.5 location 000040 times 1\n"));
    TempDir dir;
    writeFirmwareFolder(dir);
    ProcessResult run = runDurevu({"update", "fw", bus.tcp(), "26", "1", "10", "go"}, 60, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    // The three groups add up to the plan: 1 updated, 1 failed and 3 not attempted are the 5
    // uploads. The lines between the lost link and this tail are left open.
    const std::string tail = "026.005: Programming device failed.\n"
                             "Updated: 1 of 5; failed: 026.005; not attempted: 026.006, 026.007, 026.008.\n\n";
    // Must stop the test when it fails, since the subtraction below would wrap for an output
    // shorter than the tail.
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;
    EXPECT_NE(run.out.find(success("026.002")), std::string::npos) << run.out;
    // Only writes are looked for. The plan has already read the plates of 26.6 to 26.8, so their
    // reads are in the log by right.
    for (const std::string& request : bus.log())
        for (const char* later : {"C31A06", "C31A07", "C31A08"})
            EXPECT_NE(request.rfind(later, 0), 0u) << "a device after the lost link was written: " << request;
}

// Once a device of the plan heard "Enter program loader." it may wait in
// its loader until its application runs again: however its upload stops in
// between, its entry in the record says so, and no device that runs its
// application again does.
TEST_F(CmdUpdateRun, EachDeviceLeftInItsLoaderSaysSoHoweverItsUploadStopped)
{
    // Three places where an upload can stop: on a lost link, on a segment that keeps failing, and
    // after the last segment, when the write to FFFFF8h that starts the application is refused. In
    // the last case the flash is complete, but the device still sits in its loader.
    const struct {
        const char* name;
        std::string faults;
        const char* stopped;  // the device whose upload stopped
    } cases[] = {
        {"link lost mid-upload", "fault close write device 26.5 location 000040 times 1\n", "026.005"},
        {"gave up", GivesUpOnce, "026.007"},
        {"application refused to start", "fault nonframe write device 26.2 location FFFFF8\n", "026.002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs fresh devices and only its own fault, so it gets its own bus; the
        // fixture's stays unused.
        cmdtest::Bus caseBus;
        ASSERT_TRUE(caseBus.start(UpdateBus + c.faults)) << caseBus.error();
        TempDir dir;
        writeFirmwareFolder(dir);
        ChildOptions options;
        options.workDir = dir.path();
        options.environment = {"DUREVU_REPORT=" + dir.file("runs.jsonl")};
        const ProcessResult run = runDurevuWith({"update", "fw", caseBus.tcp(), "26", "1", "10", "go"}, options, 120);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 1);
        expectValidRecords(dir.file("runs.jsonl"));
        const std::vector<nlohmann::json> records = recordsOf(dir.file("runs.jsonl"));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_FALSE(records[0].contains("left_in")) << "the run's own field is for upload";
        bool met = false;
        for (const nlohmann::json& device : records[0]["update"]["devices"]) {
            if (device["address"] == c.stopped) {
                met = true;
                // value() with a null default turns a missing field into a failed comparison,
                // which prints the device's entry.
                EXPECT_EQ(device.value("left_in", nlohmann::json()), "program-loader") << device.dump();
            } else if (device["outcome"] == "programmed" || device["outcome"] == "not-attempted") {
                // Programmed devices run their application again, and those not attempted were
                // never sent to their loader.
                EXPECT_FALSE(device.contains("left_in")) << device.dump();
            }
        }
        // Without this the loop would pass if the stopped device were absent from the record.
        EXPECT_TRUE(met) << records[0].dump();
    }
}

// The first Ctrl-C lets the device in flight finish and starts no other;
// the run then ends as killed by it, and the record names the rest.
TEST_F(CmdUpdateRun, InterruptBetweenTwoDevicesFinishesTheOneInFlight)
{
    // 26.2's second segment is answered late, so that the signal surely
    // comes while its upload is under way.
    ASSERT_TRUE(serve(UpdateBus + "fault late 400 write device 26.2 location 000040 times 1\n"));
    TempDir dir;
    writeFirmwareFolder(dir);
    // The record is told operator, station and job through the environment. The operator's name
    // holds the single byte FC, which is not valid UTF-8; the checks at the end show what becomes
    // of it. The success text expected for 26.2 has no repeat line, so its late answer must still
    // be accepted.
    ChildOptions options;
    options.workDir = dir.path();
    options.environment = {"DUREVU_REPORT=" + dir.file("runs.jsonl"), "DUREVU_TIMEOUT=10",
                           "DUREVU_OPERATOR=J\xFCrgen", "DUREVU_STATION=Hall 3", "DUREVU_JOB=J-42"};
    Child update;
    ASSERT_TRUE(update.start({DUREVU_BIN, "update", "fw", bus.pty(), "26", "1", "10", "go"}, options));
    // A write (C3) to 26.2 (1A 02) at 000040h. The data behind it is left out, so the comparison
    // is by prefix.
    const std::string secondSegment = "C31A02000040";
    // Polls the log every millisecond, for 30 seconds at most, because the signal has to fall
    // between this request and its late answer.
    ASSERT_TRUE(awaitCondition(
        [&] {
            for (const std::string& request : bus.log())
                if (request.rfind(secondSegment, 0) == 0)
                    return true;
            return false;
        },
        30, 0.001));
    update.signal(SIGINT);
    const ProcessResult ended = update.wait(60);
    EXPECT_FALSE(ended.timedOut);
    // The process really ends by the signal, so that a calling shell sees an interrupt and not an
    // ordinary failure. The record below has the same fact as status 130, which is 128 + 2.
    EXPECT_EQ(ended.signal, SIGINT);
    EXPECT_EQ(ended.err, "");
    // The device in flight is carried through to its application start, and the summary still
    // follows.
    EXPECT_EQ(ended.out, FirstPlan + success("026.002") +
                             "Updated: 1 of 5; not attempted: 026.005, 026.006, 026.007, 026.008.\n\n");
    // Reads of other devices are allowed, as the plan made them before the signal; a write may
    // only go to 26.2.
    for (const std::string& request : bus.log())
        EXPECT_FALSE(isWrite(request) && request.rfind("C31A02", 0) != 0) << request;

    expectValidRecords(dir.file("runs.jsonl"));
    const std::vector<nlohmann::json> records = recordsOf(dir.file("runs.jsonl"));
    ASSERT_EQ(records.size(), 1u);
    const nlohmann::json& record = records[0];
    EXPECT_EQ(record["signal"], "SIGINT");
    EXPECT_EQ(record["status"], 130);
    EXPECT_EQ(record["outcome"], "interrupted");
    // JSON text must be valid Unicode, so the byte FC is replaced by U+FFFD, here as EF BF BD. The
    // hex field keeps the original bytes, with FC in second place, so nothing is lost.
    EXPECT_EQ(record["operator"], "J\xEF\xBF\xBDrgen");
    EXPECT_EQ(record["operator_hex"], "4AFC7267656E");
    EXPECT_EQ(record["station"], "Hall 3");
    EXPECT_EQ(record["job"], "J-42");
    EXPECT_EQ(record["update"]["updated"], 1);
    EXPECT_EQ(record["update"]["devices"][0]["outcome"], "programmed");
    EXPECT_EQ(record["update"]["not_attempted"],
              nlohmann::json::array({"026.005", "026.006", "026.007", "026.008"}));
    // The devices not reached are also entries in the list, marked as such, in addition to the
    // list of addresses above.
    EXPECT_EQ(record["update"]["devices"][1]["outcome"], "not-attempted");
}

// The page and the table of a day with two update runs of two jobs: the
// first leaves 26.7 in its loader, the second completes it.
TEST_F(CmdUpdateRun, ReportCountsEachDeviceAsAnUploadAndShowsEachRunAsOneBlock)
{
    ASSERT_TRUE(serve(UpdateBus + GivesUpOnce));
    TempDir dir;
    writeFirmwareFolder(dir);
    const std::string records = dir.file("runs.jsonl");
    // Both runs add to one file and differ in their job, which the filters below use. The fault is
    // spent in the first run, so the second succeeds.
    for (const char* job : {"J-1", "J-2"}) {
        ChildOptions options;
        options.workDir = dir.path();
        options.environment = {"DUREVU_REPORT=" + records, "DUREVU_OPERATOR=A. Weber", "DUREVU_STATION=Hall 3",
                               std::string("DUREVU_JOB=") + job};
        const ProcessResult run = runDurevuWith({"update", "fw", bus.tcp(), "26", "1", "10", "go"}, options, 120);
        // The status is not compared, since it differs: the first run ends with a failed device,
        // the second without one.
        ASSERT_FALSE(run.timedOut);
    }
    expectValidRecords(records);

    expectRun({"report", "day.html", records}, "", 0, 30, dir.path());
    const std::string page = readFile(dir.file("day.html"));
    EXPECT_NE(page.find("<section id=\"updates\">"), std::string::npos);
    // One row a run: planned, updated, failed, not attempted.
    EXPECT_NE(page.find("<td class=\"num\">5</td><td class=\"num\">4</td><td class=\"mono bad\">026.007</td>"
                        "<td class=\"mono\"></td></tr>"),
              std::string::npos);
    // The second run planned and updated one device, and its cell for failures is empty.
    EXPECT_NE(page.find("<td class=\"num\">1</td><td class=\"num\">1</td><td class=\"mono bad\"></td>"),
              std::string::npos);
    // Five uploads of the first run and one of the second, one gave up.
    EXPECT_NE(page.find("upload yield: 5 of 6 uploads"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"who\">A. Weber · Hall 3 · J-1</span>"), std::string::npos);
    EXPECT_NE(page.find("<b>026.007</b>"), std::string::npos) << "26.7 has a table of its own";
    // The second run took 26.7 out of its loader again.
    EXPECT_EQ(page.find("id=\"loader\""), std::string::npos);
    // What the devices hold now is what the updates put there, with the file.
    const std::size_t holdings = page.find("<section id=\"holdings\">");
    ASSERT_NE(holdings, std::string::npos);
    // Cut down to the holdings section, and then to one row of it: 26.7 and the file name also
    // occur elsewhere on the page and could satisfy the searches by accident.
    const std::string held = page.substr(holdings, page.find("</section>", holdings) - holdings);
    const std::size_t row = held.find("<b>026.007</b>");
    ASSERT_NE(row, std::string::npos) << held;
    const std::string rowText = held.substr(row, held.find("</tr>", row) - row);
    EXPECT_NE(rowText.find("A90170 V1.1 B90060"), std::string::npos) << rowText;
    EXPECT_NE(rowText.find(V11File), std::string::npos) << rowText;
    EXPECT_NE(rowText.find(">update<"), std::string::npos) << rowText;

    // The first job alone left 26.7 in its loader, and says who did.
    expectRun({"report", "j1.html", "job=J-1", records}, "", 0, 30, dir.path());
    // With the second job filtered out, the last that is known of 26.7 is its failed upload. The
    // loader section, absent from the page of both jobs, must therefore appear, and nothing of J-2
    // may.
    const std::string firstJob = readFile(dir.file("j1.html"));
    const std::size_t loader = firstJob.find("id=\"loader\"");
    ASSERT_NE(loader, std::string::npos);
    EXPECT_NE(firstJob.find("J-1</span></td></tr>", loader), std::string::npos);
    EXPECT_EQ(firstJob.find("J-2"), std::string::npos);

    expectRun({"report", "day.csv", records}, "", 0, 30, dir.path());
    const std::vector<std::string> rows = linesOf(readFile(dir.file("day.csv")));
    // The header, five devices of the first run, one of the second.
    ASSERT_EQ(rows.size(), 7u) << readFile(dir.file("day.csv"));
    // Row 0 is the header, so row 4 is the fourth device of the first run, 26.7, and row 6 is the
    // same device in the second run.
    EXPECT_NE(rows[4].find(",update,"), std::string::npos);
    EXPECT_NE(rows[4].find(",026.007,,gave-up,"), std::string::npos) << rows[4];
    EXPECT_NE(rows[6].find(",026.007,,programmed,"), std::string::npos) << rows[6];
    expectRun({"report", "j2.csv", "job=J-2", records}, "", 0, 30, dir.path());
    // The header and the one upload of the second job.
    EXPECT_EQ(linesOf(readFile(dir.file("j2.csv"))).size(), 2u);
}

}  // namespace
