// The record of every run (DUREVU_REPORT), through the real program against
// the gateway simulator: one line per run with the outcome its messages
// name, the facts each command found, valid JSON and UTF-8 whatever a device
// or a user hands over, whole lines from concurrent runs, and a report that
// cannot be opened or written stops or fails the run. After every test the
// report file is checked against Doc/durevu-report.schema.json by a JSON
// Schema validator of its own (python3-jsonschema).
#include "Support/CmdTestBus.h"
#include "Support/FilledFifo.h"
#include "Support/HexFixture.h"
#include "Support/Listing.h"
#include "Support/SimProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace hexfixture;
using cmdtest::Bus;
using Json = nlohmann::json;

namespace {

const std::string Schema = std::string(DUREVU_SOURCE_DIR) + "/Doc/durevu-report.schema.json";
const std::string Checker = std::string(DUREVU_SOURCE_DIR) + "/Tests/Support/check_report.py";

// Plates for 26.7 of the test bus, which runs A90170 V1.0 B90060.
const Bytes V10 = {0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00, 0x60};
const Bytes V11 = {0xA9, 0x01, 0x70, 0x11, 0xB9, 0x00, 0x60};
const Bytes V09 = {0xA9, 0x01, 0x70, 0x09, 0xB9, 0x00, 0x60};
const Bytes OtherBoard = {0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00, 0x61};

// 150 bytes from 000000h with the plate at 20: segments of 64, 64 and 22 bytes.
std::string firmwareWith(const Bytes& plate)
{
    if (plate.empty())
        return hexText({{0, counting(150)}});
    return hexText({{0, concat({counting(20), marked(plate), counting(116, 34)})}});
}

std::string hexOf(const std::string& bytes)
{
    std::string hex;
    for (unsigned char byte : bytes)
        hex += hex2(byte);
    return hex;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class Report : public ::testing::Test {
protected:
    void TearDown() override { checkSchema(); }

    // Every line of the report, checked by the validator.
    void checkSchema() const
    {
        if (!std::filesystem::exists(report()))
            return;
        const ProcessResult check = runProcess({DUREVU_PYTHON, Checker, Schema, report()}, 60);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }

    std::string report() const { return dir.file("report.jsonl"); }

    ProcessResult run(const std::vector<std::string>& words, ChildOptions options = {})
    {
        options.environment.push_back(std::string("DUREVU_REPORT=") + report());
        if (options.workDir.empty())
            options.workDir = dir.path();
        return runDurevuWith(words, options, 60);
    }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> found;
        std::istringstream text(readFile(report()));
        for (std::string line; std::getline(text, line);)
            found.push_back(line);
        return found;
    }

    std::vector<Json> records() const
    {
        std::vector<Json> found;
        for (const std::string& line : lines())
            found.push_back(Json::parse(line));
        return found;
    }

    // The one record the report must hold after one run.
    Json onlyRecord() const
    {
        const std::vector<Json> found = records();
        EXPECT_EQ(found.size(), 1u) << readFile(report());
        return found.empty() ? Json::object() : found.back();
    }

    TempDir dir;
};

struct OutcomeCase {
    const char* name;
    std::string bus;                 // appended to the test bus; "!" + text replaces it
    std::vector<std::string> words;  // {if}: the TCP interface, {dir}: the test's directory
    std::string firmware;            // written to fw.hex when not empty
    const char* outcome;
    int status;
};

void PrintTo(const OutcomeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReportOutcome : public Report, public ::testing::WithParamInterface<OutcomeCase> {};

const OutcomeCase OutcomeCases[] = {
    {"GatewayOk", "", {"gw", "{if}"}, "", "ok", 0},
    {"ScanOk", "", {"scan", "{if}", "26", "1", "40"}, "", "ok", 0},
    {"TypePlateOk", "", {"typeplate", "{if}", "26.12"}, "", "ok", 0},
    {"ReadOk", "", {"read", "{if}", "26.7", "100h", "4", "ui_4"}, "", "ok", 0},
    {"WriteOk", "", {"write", "{if}", "26.7", "100h", "1", "2"}, "", "ok", 0},
    {"ApplicationOk", "", {"application", "{if}", "26.20"}, "", "ok", 0},
    {"ProgramloaderOk", "", {"programloader", "{if}", "26.7"}, "", "ok", 0},
    {"AddressOk", "", {"address", "{if}", "26.7", "26.8"}, "", "ok", 0},
    {"InfoOk", "", {"info", "fw.hex"}, firmwareWith(V11), "ok", 0},
    {"RenameOk", "", {"rename", "fw.hex"}, firmwareWith(V11), "ok", 0},
    {"Programmed", "", {"upload", "fw.hex", "{if}", "26.7"}, firmwareWith(V11), "programmed", 0},
    {"UpToDate", "", {"upload", "fw.hex", "{if}", "26.7"}, firmwareWith(V10), "up-to-date", 0},
    {"Forced", "", {"upload", "fw.hex", "{if}", "26.7", "force"}, firmwareWith(V10), "forced", 0},
    {"Refused", "", {"upload", "fw.hex", "{if}", "26.7"}, firmwareWith(OtherBoard), "refused", 1},
    {"Canceled", "", {"upload", "fw.hex", "{if}", "26.7"}, firmwareWith(V09), "canceled", 1},
    {"GaveUp", "fault nonframe write device 26.7 location 000040\n", {"upload", "fw.hex", "{if}", "26.7"},
     firmwareWith(V11), "gave-up", 1},
    {"EmptyFirmware", "", {"upload", "fw.hex", "{if}", "26.7"}, eof(), "empty-firmware", 1},
    {"AnonymousFirmware", "", {"info", "fw.hex"}, firmwareWith({}), "anonymous-firmware", 1},
    {"FileError", "", {"info", "missing.hex"}, "", "file-error", 1},
    {"BadParameter", "", {"typeplate", "{if}", "26.300"}, "", "bad-parameter", 1},
    {"UnknownCommand", "", {"frobnicate"}, "", "unknown-command", 1},
    {"MissingCommand", "", {}, "", "unknown-command", 1},
    {"LinkFailure", "", {"gateway", "{dir}/no-such-line"}, "", "link-failure", 1},
    {"LineLost", "fault close query\n", {"gateway", "{if}"}, "", "line-lost", 1},
    {"NoGatewayResponse", "!absent nonframe\ndevice 26.7\napplication A90170 V1.0 B90060\nloader A00005 V0.1 B90060\n",
     {"gateway", "{if}"}, "", "no-gateway-response", 1},
    {"GatewayInLoader", "!" + cmdtest::GatewayInLoader, {"scan", "{if}", "26"}, "", "gateway-in-loader", 1},
    {"NoResponse", "", {"typeplate", "{if}", "26.99"}, "", "no-response", 1},
    {"AddressTaken", "", {"address", "{if}", "26.7", "26.12"}, "", "address-taken", 1},
    {"AddressChangeFailed", "fault nonframe write device 26.7 location FFFFFC\n", {"address", "{if}", "26.7", "26.9"},
     "", "address-change-failed", 1},
    {"LoaderStartFailed", "fault nonframe write device 26.7 location FFFFFA\n", {"programloader", "{if}", "26.7"}, "",
     "loader-start-failed", 1},
    {"NoProgramLoader", "\ndevice 26.40\napplication A90170 V1.0 B90060\nloader A90170 V1.0 B90060\n",
     {"programloader", "{if}", "26.40"}, "", "no-program-loader", 1},
    {"ApplicationStartFailed", "fault nonframe write device 26.20 location FFFFF8\n", {"application", "{if}", "26.20"},
     "", "application-start-failed", 1},
    {"NoApplication", "", {"application", "{if}", "26.33"}, "", "no-application", 1},
};

INSTANTIATE_TEST_SUITE_P(Report, ReportOutcome, ::testing::ValuesIn(OutcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every outcome word a run can reach here, each from the message that
// names it; the record's other always-present fields hold the run.
TEST_P(ReportOutcome, RunNamesItsOutcome)
{
    const OutcomeCase& c = GetParam();
    Bus bus;
    const std::string config = c.bus.rfind('!', 0) == 0 ? c.bus.substr(1) : cmdtest::BaseBus + c.bus;
    ASSERT_TRUE(bus.start(config)) << bus.error();
    if (!c.firmware.empty())
        dir.write("fw.hex", c.firmware);
    std::vector<std::string> words;
    for (const std::string& word : c.words)
        words.push_back(replaced(replaced(word, "{if}", bus.tcp()), "{dir}", dir.path()));

    const ProcessResult ran = run(words);
    EXPECT_FALSE(ran.timedOut);
    EXPECT_EQ(ran.status, c.status) << ran.out;
    EXPECT_EQ(ran.err, "");
    const Json record = onlyRecord();
    EXPECT_EQ(record.value("outcome", ""), c.outcome) << ran.out;
    EXPECT_EQ(record.value("status", -1), c.status);
    EXPECT_EQ(record.value("durevu", ""), DUREVU_PROJECT_VERSION);
    EXPECT_EQ(record["args"], Json(words));
    // What was printed, less the closing empty line that follows the record.
    std::string printed;
    for (const auto& line : record["output"])
        printed += line.get<std::string>() + "\n";
    EXPECT_EQ(printed + (words.empty() ? "" : "\n"), ran.out);
}

// A serial line that another program holds (its lock, as a second durevu
// takes it) is no link failure of this run's own.
TEST_F(Report, LineHeldByAnotherProgramIsPortInUse)
{
    Bus bus;
    ASSERT_TRUE(bus.start(cmdtest::BaseBus)) << bus.error();
    const int held = ::open(bus.pty().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const ProcessResult ran = run({"gateway", bus.pty()});
    ::close(held);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(onlyRecord()["outcome"], "port-in-use") << ran.out;
}

// The command's full name whatever alias was typed; the run's start and
// duration; no record at all for help and version.
TEST_F(Report, NamesTheCommandAndTimesTheRunButLeavesHelpAndVersionOut)
{
    Bus bus;
    ASSERT_TRUE(bus.start(cmdtest::BaseBus)) << bus.error();
    for (const std::vector<std::string>& words : {std::vector<std::string>{"help"}, {"-V"}, {"version"}})
        EXPECT_EQ(run(words).status, 0);
    EXPECT_FALSE(std::filesystem::exists(report()));

    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(run({"TP", bus.tcp(), "26.7"}).status, 0);
    const Json record = onlyRecord();
    EXPECT_EQ(record["command"], "typeplate");
    EXPECT_EQ(record["args"][0], "TP");
    EXPECT_GE(record["seconds"].get<double>(), 0.0);
    EXPECT_LT(record["seconds"].get<double>(), 30.0);
    // The start to the millisecond, in UTC: not before the test asked for it.
    const std::string time = record["time"];
    std::tm utc{};
    ASSERT_NE(::strptime(time.c_str(), "%Y-%m-%dT%H:%M:%S", &utc), nullptr) << time;
    const auto started = std::chrono::system_clock::from_time_t(::timegm(&utc))
                         + std::chrono::milliseconds(std::stoi(time.substr(20, 3)));
    EXPECT_GE(started, std::chrono::floor<std::chrono::milliseconds>(before) - std::chrono::seconds(1));
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(record["host"], host);
}

// What each bus command found: the gateway and the devices, the bytes read
// and written, the new address, and the link's counters.
TEST_F(Report, BusCommandsRecordWhatTheyFound)
{
    Bus bus;
    ASSERT_TRUE(bus.start(cmdtest::BaseBus)) << bus.error();
    const Json gateway = {{"address", "026.001"}, {"application", "A90100"}, {"version", "V2.1"},
                          {"board", "B90010"},    {"program_loader", false}, {"label", "Gateway hall 3"}};
    const Json pump = {{"address", "026.020"}, {"application", "A00006"}, {"version", "V0.2"},
                       {"board", "B90061"},    {"program_loader", true},  {"label", ""}};

    ASSERT_EQ(run({"scan", bus.tcp(), "26", "1", "20"}).status, 0);
    ASSERT_EQ(run({"write", bus.tcp(), "26.7", "200h", "ui_2", "258", "3"}).status, 0);
    const ProcessResult read = run({"read", bus.tcp(), "26.7", "200h", "4", "ui_2"});
    ASSERT_EQ(read.status, 0);
    ASSERT_EQ(run({"address", bus.tcp(), "26.7", "26.9"}).status, 0);
    const std::vector<Json> all = records();
    ASSERT_EQ(all.size(), 4u);

    const Json& scan = all[0];
    EXPECT_EQ(scan["interface"], bus.tcp());
    EXPECT_EQ(scan["gateway"], gateway);
    ASSERT_EQ(scan["devices"].size(), 4u);
    EXPECT_EQ(scan["devices"][0], gateway);
    EXPECT_EQ(scan["devices"][2]["label"], "B\xC3\xBCro 2 OG");
    EXPECT_EQ(scan["devices"][3], pump);
    // At least one plate read per address and a label read per device with
    // an application, behind the gateway's query; a sound line.
    EXPECT_GE(scan["link"]["exchanges"].get<int>(), 1 + 20 + 3);
    for (const char* counter : {"timeouts", "read_again", "reopens", "purged_bytes"})
        EXPECT_EQ(scan["link"][counter], 0) << counter;

    const Json& write = all[1];
    EXPECT_EQ(write["location"], "000200");
    EXPECT_EQ(write["format"], "ui_2");
    EXPECT_EQ(write["data"], "01020003");
    EXPECT_EQ(write["link"]["exchanges"], 1);

    const Json& readBack = all[2];
    EXPECT_EQ(readBack["address"], "026.007");
    EXPECT_EQ(readBack["location"], "000200");
    EXPECT_EQ(readBack["count"], 4);
    EXPECT_EQ(readBack["format"], "ui_2");
    EXPECT_EQ(readBack["data"], "01020003");
    EXPECT_EQ(readBack["value"].get<std::string>() + "\n\n", read.out);

    const Json& address = all[3];
    EXPECT_EQ(address["address"], "026.007");
    EXPECT_EQ(address["new_address"], "026.009");
    EXPECT_EQ(address["devices"][0]["application"], "A90170");
}

// A line that needs repeats is visible in the counters before it fails:
// a damaged plate reply read again, a reply that timed out and the TCP link
// opened again for the next request.
TEST_F(Report, LinkCountersShowABadLine)
{
    Bus bus;
    ASSERT_TRUE(bus.start(cmdtest::BaseBus + "fault badcrc read device 26.7 location FFFFF0 times 1\n"
                          + "fault drop read device 26.12 times 1\n"))
        << bus.error();
    ASSERT_EQ(run({"typeplate", bus.tcp(), "26.7"}).status, 0);
    ASSERT_EQ(run({"scan", bus.tcp(), "26", "12", "12"}).status, 0);
    const std::vector<Json> all = records();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["link"]["read_again"], 1);
    EXPECT_EQ(all[0]["link"]["exchanges"], 3);
    EXPECT_EQ(all[1]["link"]["timeouts"], 1);
    EXPECT_EQ(all[1]["link"]["reopens"], 1);
}

// An upload's record: the file's digest (checked against another
// implementation), the firmware, the device before and after, the
// qualification, and how the segments went.
TEST_F(Report, UploadRecordsFirmwareDevicesAndSegments)
{
    Bus bus;
    ASSERT_TRUE(bus.start(cmdtest::BaseBus + "fault nonframe write device 26.7 location 000040 times 2\n"))
        << bus.error();
    const std::string firmware = dir.write("fw.hex", firmwareWith(V11));
    const ProcessResult digest = runProcess(
        {DUREVU_PYTHON, "-c", "import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())", firmware});
    ASSERT_EQ(digest.status, 0) << digest.err;

    ASSERT_EQ(run({"upload", "fw.hex", bus.tcp(), "26.7"}).status, 0);
    const Json record = onlyRecord();
    EXPECT_EQ(record["outcome"], "programmed");
    EXPECT_EQ(record["file"], "fw.hex");
    EXPECT_EQ(record["sha256"].get<std::string>() + "\n", digest.out);
    EXPECT_EQ(record["firmware"],
              Json({{"application", "A90170"}, {"version", "V1.1"}, {"board", "B90060"},
                    {"type_code", "A90170_V11_B90060"}, {"segments", 3}, {"size", 150}, {"coverage", 150},
                    {"first", "00000000"}, {"last", "00000095"}}));
    EXPECT_EQ(record["device_before"],
              Json({{"application", "A90170"}, {"version", "V1.0"}, {"board", "B90060"}, {"program_loader", false}}));
    EXPECT_EQ(record["device_after"],
              Json({{"application", "A90170"}, {"version", "V1.1"}, {"board", "B90060"}, {"program_loader", false}}));
    EXPECT_EQ(record["qualification"], "newer-version");
    EXPECT_EQ(record["forced"], false);
    EXPECT_EQ(record["segments"], 3);
    EXPECT_EQ(record["bytes"], 150);
    EXPECT_EQ(record["repeats"], 2);
    EXPECT_FALSE(record.contains("gave_up"));
}

TEST_F(Report, UploadThatGivesUpNamesTheSegment)
{
    Bus bus;
    ASSERT_TRUE(bus.start(cmdtest::BaseBus + "fault nonframe write device 26.7 location 000040\n")) << bus.error();
    dir.write("fw.hex", firmwareWith(V11));
    ASSERT_EQ(run({"upload", "fw.hex", bus.tcp(), "26.7"}).status, 1);
    const Json record = onlyRecord();
    EXPECT_EQ(record["outcome"], "gave-up");
    EXPECT_EQ(record["gave_up"], 2);
    EXPECT_EQ(record["segments"], 1);
    EXPECT_EQ(record["repeats"], 9);
    // Not asked after giving up: the device was sent back to its loader.
    EXPECT_FALSE(record.contains("device_after"));
    EXPECT_EQ(record["left_in"], "program-loader");
}

// Once "Enter program loader." went out, the device may wait in its
// loader until its application runs again: every way an upload stops in
// between leaves "left_in", every way past it (or before it) none.
TEST_F(Report, UploadRecordsADeviceLeftInItsLoaderHoweverItStopped)
{
    const struct {
        const char* name;
        std::string faults;
        Bytes plate;
        const char* leftIn;  // null: no "left_in"
    } cases[] = {
        {"programmed", "", V11, nullptr},
        {"refused before the loader", "", OtherBoard, nullptr},
        {"gave up", "fault nonframe write device 26.7 location 000040\n", V11, "program-loader"},
        {"link lost mid-upload", "fault close write device 26.7 location 000040\n", V11, "program-loader"},
        {"loader refused to start", "fault nonframe write device 26.7 location FFFFFA\n", V11, "program-loader"},
        {"application refused to start", "fault nonframe write device 26.7 location FFFFF8\n", V11, "program-loader"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(report());
        Bus bus;
        ASSERT_TRUE(bus.start(cmdtest::BaseBus + c.faults)) << bus.error();
        dir.write("fw.hex", firmwareWith(c.plate));
        run({"upload", "fw.hex", bus.tcp(), "26.7"});
        const Json record = onlyRecord();
        if (c.leftIn)
            EXPECT_EQ(record.value("left_in", Json()), c.leftIn) << record.dump();
        else
            EXPECT_FALSE(record.contains("left_in")) << record.dump();
    }
}

// The gateway closes the connection at the second segment: the repeats
// that would follow find the link closed and never go out, so the record
// counts neither them as repeats nor as exchanges. What it counts is what
// the gateway was sent.
TEST_F(Report, UploadOnALinkTheGatewayClosedCountsOnlyWhatWentOut)
{
    Bus bus;
    ASSERT_TRUE(bus.start(cmdtest::BaseBus + "fault close write device 26.7 location 000040\n")) << bus.error();
    dir.write("fw.hex", firmwareWith(V11));
    ASSERT_EQ(run({"upload", "fw.hex", bus.tcp(), "26.7"}).status, 1);
    const Json record = onlyRecord();
    EXPECT_EQ(record["segments"], 1) << record.dump();
    EXPECT_EQ(record["repeats"], 0);
    EXPECT_EQ(record["link"]["exchanges"], bus.log().size());
}

// info and rename: the file, its digest and its firmware; rename also
// where the file went.
TEST_F(Report, FirmwareFileCommandsRecordTheFile)
{
    dir.write("fw.hex", firmwareWith(V11));
    ASSERT_EQ(run({"rename", "fw.hex"}).status, 0);
    ASSERT_EQ(run({"info", "A90170_V11_B90060.hex"}).status, 0);
    const std::vector<Json> all = records();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["renamed_to"], "A90170_V11_B90060.hex");
    EXPECT_EQ(all[0]["sha256"], all[1]["sha256"]);
    EXPECT_EQ(all[1]["firmware"]["type_code"], "A90170_V11_B90060");
    EXPECT_FALSE(all[1].contains("link"));
}

// A firmware file handed over as a pipe whose writer has come and gone is
// read once: its digest is that of the bytes loaded, and the run ends as it
// does without the record.
TEST_F(Report, FirmwareFromAPipeIsReadOnce)
{
    const std::string firmware = firmwareWith(V11);
    dir.write("fw.hex", firmware);
    ASSERT_EQ(run({"info", "fw.hex"}).status, 0);
    FilledFifo pipe(dir.file("fw.pipe"), firmware);
    ASSERT_TRUE(pipe.ready());
    const ProcessResult ran = run({"info", "fw.pipe"});
    EXPECT_FALSE(ran.timedOut);
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_EQ(ran.err, "");
    const std::vector<Json> all = records();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]["outcome"], "ok");
    EXPECT_EQ(all[1]["file"], "fw.pipe");
    EXPECT_EQ(all[1]["sha256"], all[0]["sha256"]);
    EXPECT_EQ(all[1]["firmware"]["type_code"], "A90170_V11_B90060");
}

// Bytes that are no UTF-8 from a device's label or the command line: the
// text field carries U+FFFD in their place, a _hex field beside it the exact
// bytes; control bytes stay what JSON makes of them.
TEST_F(Report, InvalidUtf8AndControlBytesKeepTheirBytesInHex)
{
    Bus bus;
    ASSERT_TRUE(bus.start(cmdtest::BaseBus + "\ndevice 26.40\napplication A90170 V1.0 B90060\n"
                          + "loader A00005 V0.1 B90060\nlabel-hex 41 FF 42 01 1B 43 C3\n"))
        << bus.error();
    ASSERT_EQ(run({"typeplate", bus.tcp(), "26.40"}).status, 0);
    ASSERT_EQ(run({"typeplate", bus.tcp(), "26.\xFE\x07"}).status, 1);
    const std::vector<Json> all = records();
    ASSERT_EQ(all.size(), 2u);

    const Json& device = all[0]["devices"][0];
    EXPECT_EQ(device["label"], "A\xEF\xBF\xBD" "B\x01\x1B" "C\xEF\xBF\xBD");
    EXPECT_EQ(device["label_hex"], "41FF42011B43C3");
    // The printed line escapes the control bytes but passes the others.
    EXPECT_EQ(all[0]["output"][0], "026.040: A90170 V1.0 B90060 \"A\xEF\xBF\xBD" "B\\x01\\x1BC\xEF\xBF\xBD\"");
    EXPECT_EQ(all[0]["output_hex"][0], Json(hexOf("026.040: A90170 V1.0 B90060 \"A\xFF" "B\\x01\\x1BC\xC3\"")));

    EXPECT_EQ(all[1]["args"][2], "26.\xEF\xBF\xBD\x07");
    EXPECT_EQ(all[1]["args_hex"], Json({nullptr, nullptr, "32362EFE07"}));
    // The raw line goes out as written: no \u escapes for bytes above 7Fh.
    const std::string raw = lines()[0];
    EXPECT_NE(raw.find("\\u0001"), std::string::npos) << raw;
    EXPECT_EQ(raw.find('\x01'), std::string::npos);
}

// Eight runs appending to one file at once: eight whole lines, each a
// complete record of its own run.
TEST_F(Report, ConcurrentRunsNeverMixTheirLines)
{
    Bus bus;
    ASSERT_TRUE(bus.start(cmdtest::BaseBus)) << bus.error();
    constexpr int Runs = 8;
    std::vector<std::unique_ptr<Child>> children;
    ChildOptions options;
    options.environment.push_back(std::string("DUREVU_REPORT=") + report());
    for (int i = 0; i < Runs; ++i) {
        children.push_back(std::make_unique<Child>());
        // Long lines (a whole net's scan), so that a write in pieces would show.
        ASSERT_TRUE(children.back()->start({DUREVU_BIN, "scan", bus.tcp(), "26", std::to_string(i + 1), "254"}, options));
    }
    for (auto& child : children)
        EXPECT_EQ(child->wait(60).status, 0);
    const std::vector<Json> all = records();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(Runs));
    std::set<std::string> firsts;
    for (const Json& record : all) {
        EXPECT_EQ(record["outcome"], "ok");
        firsts.insert(record["args"][3].get<std::string>());
        EXPECT_EQ(record["output"].size(), 254 - std::stoul(record["args"][3].get<std::string>()) + 2);
    }
    EXPECT_EQ(firsts.size(), static_cast<std::size_t>(Runs));
}

// A report that cannot be opened, or not without waiting (a FIFO that no
// one reads), stops the run at once, before it does anything: nothing goes
// over the link, no trace is started, no file is renamed.
TEST_F(Report, UnopenableReportStopsTheRunBeforeAnythingHappens)
{
    Bus bus;
    ASSERT_TRUE(bus.start(cmdtest::BaseBus)) << bus.error();
    dir.write("fw.hex", firmwareWith(V11));
    const std::string directory = dir.file("a\x01" "dir");
    std::filesystem::create_directory(directory);
    const std::string fifo = dir.file("no-reader");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string trace = dir.file("trace.txt");
    for (const std::string& unopenable : {directory, fifo})
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"scan", bus.tcp(), "26"}, {"rename", "fw.hex"}}) {
        SCOPED_TRACE(unopenable);
        ChildOptions options;
        options.environment = {"DUREVU_REPORT=" + unopenable, "DUREVU_TRACE=" + trace};
        options.workDir = dir.path();
        const ProcessResult ran = runDurevuWith(words, options, 30);
        EXPECT_FALSE(ran.timedOut);
        EXPECT_EQ(ran.out, "durevu: Report: \"" + replaced(unopenable, "\x01", "\\x01") + "\": Open failure.\n\n");
        EXPECT_EQ(ran.err, "");
        EXPECT_EQ(ran.status, 1);
    }
    EXPECT_TRUE(bus.log().empty());
    EXPECT_FALSE(std::filesystem::exists(trace));
    EXPECT_TRUE(std::filesystem::exists(dir.file("fw.hex")));
}

// A report that fails at the end: the run says so as its last line and
// ends with status 1, though the command itself succeeded.
TEST_F(Report, WriteFailureIsTheLastLine)
{
    Bus bus;
    ASSERT_TRUE(bus.start(cmdtest::BaseBus)) << bus.error();
    ChildOptions options;
    options.environment = {"DUREVU_REPORT=/dev/full"};
    const ProcessResult ran = runDurevuWith({"gateway", bus.tcp()}, options, 30);
    EXPECT_EQ(ran.out, cmdtest::GatewayLine + "durevu: Report: \"/dev/full\": Write failure.\n\n");
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.status, 1);
}

// Another program holds the report file's lock: the run waits for it, and
// a signal that comes meanwhile waits until the line is written; a lock
// that is never let go ends the run after a bounded wait with the report's
// message and status 1, so that the lost line is never silent.
class HeldLock {
public:
    explicit HeldLock(const std::string& path)
        : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        held = fd != -1 && ::flock(fd, LOCK_EX) == 0;
    }
    ~HeldLock()
    {
        if (fd != -1)
            ::close(fd);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool holds() const { return held; }
    void release()
    {
        ::flock(fd, LOCK_UN);
        held = false;
    }

private:
    int fd;
    bool held = false;
};

TEST_F(Report, SignalsWhileTheLockIsAwaitedWaitForTheLine)
{
    Bus bus;
    ASSERT_TRUE(bus.start(cmdtest::BaseBus)) << bus.error();
    const std::string trace = dir.file("trace.txt");
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signalNumber));
        std::filesystem::remove(report());
        std::filesystem::remove(trace);
        HeldLock lock(report());
        ASSERT_TRUE(lock.holds());
        Child command;
        ChildOptions options;
        options.environment = {"DUREVU_REPORT=" + report(), "DUREVU_TRACE=" + trace};
        ASSERT_TRUE(command.start({DUREVU_BIN, "gateway", bus.tcp()}, options));
        ASSERT_TRUE(awaitCondition([&] { return readFile(trace).find("report file locked") != std::string::npos; }));
        // Twice: even the second, which ends any wait at once, waits for the line.
        command.signal(signalNumber);
        command.signal(signalNumber);
        lock.release();
        const ProcessResult ended = command.wait(20);
        EXPECT_EQ(ended.signal, signalNumber);
        EXPECT_EQ(ended.err, "");
        const Json record = onlyRecord();
        EXPECT_EQ(record["outcome"], "ok");
        EXPECT_EQ(record["command"], "gateway");
    }
}

TEST_F(Report, ALockNeverLetGoEndsTheRunWithTheWriteFailure)
{
    Bus bus;
    ASSERT_TRUE(bus.start(cmdtest::BaseBus)) << bus.error();
    HeldLock lock(report());
    ASSERT_TRUE(lock.holds());
    const ProcessResult ran = run({"gateway", bus.tcp()});
    EXPECT_FALSE(ran.timedOut);
    EXPECT_EQ(ran.out, cmdtest::GatewayLine + "durevu: Report: \"" + report() + "\": Write failure.\n\n");
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(readFile(report()), "");
}

// A file system of 16 KiB, unmounted again at the end; mounted() is false
// where the test may not mount (not root, no tmpfs).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& at) : where(at)
    {
        ::mkdir(where.c_str(), 0755);
        ok = ::geteuid() == 0 && ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=16k") == 0;
    }
    ~SmallFileSystem()
    {
        if (ok)
            ::umount2(where.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return ok; }

private:
    std::string where;
    bool ok = false;
};

// A disk that fills up while a line is written: the run fails with the
// report's message, the file is left as it was before the run, and once
// there is room again the next run's line is whole on a line of its own.
TEST_F(Report, FullDiskLeavesOnlyWholeLines)
{
    SmallFileSystem small(dir.file("small"));
    if (!small.mounted())
        GTEST_SKIP() << "needs root to mount a tmpfs";
    Bus bus;
    ASSERT_TRUE(bus.start(cmdtest::BaseBus)) << bus.error();
    // Three of the four pages taken: one is left for the report.
    const std::string filler = dir.write("small/filler", std::string(3 * 4096, 'x'));
    const std::string report = dir.file("small/report.jsonl");
    ChildOptions options;
    options.environment = {"DUREVU_REPORT=" + report};
    const ProcessResult first = runDurevuWith({"gateway", bus.tcp()}, options, 30);
    ASSERT_EQ(first.status, 0) << first.out;
    const std::string before = readFile(report);
    ASSERT_FALSE(before.empty());
    // A whole net's scan: a line of many KiB, far more than the page left.
    const ProcessResult full = runDurevuWith({"scan", bus.tcp(), "26", "1", "254"}, options, 60);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "");
    const std::string failure = "durevu: Report: \"" + report + "\": Write failure.\n\n";
    ASSERT_GE(full.out.size(), failure.size());
    EXPECT_EQ(full.out.substr(full.out.size() - failure.size()), failure);
    EXPECT_EQ(readFile(report), before);
    std::filesystem::remove(filler);
    const ProcessResult after = runDurevuWith({"gateway", bus.tcp()}, options, 30);
    EXPECT_EQ(after.status, 0) << after.out;
    const std::string text = readFile(report);
    ASSERT_EQ(text.rfind(before, 0), 0u);
    std::istringstream rest(text.substr(before.size()));
    std::string line;
    ASSERT_TRUE(std::getline(rest, line));
    EXPECT_EQ(Json::parse(line)["command"], "gateway");
    EXPECT_FALSE(std::getline(rest, line)) << text;
    const ProcessResult check = runProcess({DUREVU_PYTHON, Checker, Schema, report}, 60);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// A line that an earlier run left unfinished (where cutting it off failed,
// or another program wrote it): the next line starts on a line of its own,
// so the damaged one is all that is lost.
TEST_F(Report, UnfinishedLineFromBeforeIsTheOnlyOneLost)
{
    Bus bus;
    ASSERT_TRUE(bus.start(cmdtest::BaseBus)) << bus.error();
    const std::string damaged = dir.write("damaged.jsonl", "{\"time\":\"2024-");
    ChildOptions options;
    options.environment = {"DUREVU_REPORT=" + damaged};
    ASSERT_EQ(runDurevuWith({"gateway", bus.tcp()}, options, 30).status, 0);
    const std::string text = readFile(damaged);
    const std::size_t end = text.find('\n');
    ASSERT_NE(end, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, end), "{\"time\":\"2024-");
    EXPECT_EQ(Json::parse(text.substr(end + 1))["command"], "gateway");
}

// A standard output that fails: the record is still written, with what the
// run had to say, the outcome of what the command did, and output_failed
// that tells why the status is 1.
TEST_F(Report, FailingStandardOutputIsRecorded)
{
    Bus bus;
    ASSERT_TRUE(bus.start(cmdtest::BaseBus)) << bus.error();
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    ChildOptions options;
    options.streams.out = full;
    const ProcessResult ran = run({"gateway", bus.tcp()}, options);
    ::close(full);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "durevu: Standard output: No space left on device.\n");
    const Json record = onlyRecord();
    EXPECT_EQ(record["outcome"], "ok");
    EXPECT_EQ(record["output_failed"], true);
    EXPECT_EQ(record["status"], 1);
    EXPECT_EQ(record["output"], Json({cmdtest::GatewayLine.substr(0, cmdtest::GatewayLine.size() - 1)}));
}

// durevu-sim as a process of its own on TCP, for runs that a signal ends.
class SlowGateway {
public:
    testing::AssertionResult start(const TempDir& dir)
    {
        logFile = dir.file("requests.log");
        const testing::AssertionResult started =
            sim.start({"--tcp", "0", "--port-file", dir.file("port.txt"), "--log", logFile, "--turnaround", "40"});
        if (started)
            interface = sim.tcp();
        return started;
    }
    std::vector<std::string> log() const
    {
        std::vector<std::string> lines;
        std::istringstream text(readFile(logFile));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }
    // Waits (at most 20 s) until the log holds a request that starts with
    // prefix beyond its first `after` lines.
    bool awaitRequest(const std::string& prefix, std::size_t after) const
    {
        for (int i = 0; i < 2000; ++i) {
            const std::vector<std::string> lines = log();
            for (std::size_t k = after; k < lines.size(); ++k)
                if (lines[k].rfind(prefix, 0) == 0)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string interface;

private:
    std::string logFile;
    SimProcess sim;
};

// A command that changes a device and gets SIGINT or SIGTERM while its
// request is on its way: the exchange ends with its reply, not at once, and
// only then does the run end by the signal. The record keeps the command's
// own outcome, since the device acknowledged, and names the signal beside. The device takes 800 ms to answer, far longer
// than a run that ended at once would take.
TEST_F(Report, ChangingCommandFinishesItsExchangeAfterTheFirstSignal)
{
    SimProcess sim;
    const std::string log = dir.file("requests.log");
    ASSERT_TRUE(sim.start({"--tcp", "0", "--port-file", dir.file("port.txt"), "--log", log, "--turnaround", "800"}));
    const std::string write = "C31A07000100020506";
    // Without a record the run must end by the signal all the same: the
    // command's end, not the record, acts on it.
    const struct {
        int signalNumber;
        bool recorded;
    } cases[] = {{SIGINT, true}, {SIGTERM, true}, {SIGINT, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signalNumber)) + (c.recorded ? ", recorded" : ", no record"));
        std::filesystem::remove(report());
        const std::size_t before = linesOf(readFile(log)).size();
        Child command;
        ChildOptions options;
        options.environment = {"DUREVU_TIMEOUT=10"};
        if (c.recorded)
            options.environment.push_back(std::string("DUREVU_REPORT=") + report());
        ASSERT_TRUE(command.start({DUREVU_BIN, "write", sim.tcp(), "26.7", "100h", "ui_1", "5", "6"}, options));
        ASSERT_TRUE(awaitCondition([&] { return linesOf(readFile(log)).size() > before; }, 10, 0.001));
        command.signal(c.signalNumber);
        const ProcessResult ended = command.wait(20);
        EXPECT_EQ(ended.signal, c.signalNumber);
        EXPECT_EQ(ended.out, "");
        EXPECT_EQ(ended.err, "");
        const std::vector<std::string> requests = linesOf(readFile(log));
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().rfind(write, 0), 0u) << requests.back();
        if (!c.recorded) {
            EXPECT_FALSE(std::filesystem::exists(report()));
            continue;
        }
        const Json record = onlyRecord();
        EXPECT_EQ(record["status"], 128 + c.signalNumber);
        EXPECT_EQ(record["signal"], std::string("SIG") + sigabbrev_np(c.signalNumber));
        EXPECT_EQ(record["outcome"], "ok") << record.dump();
        EXPECT_EQ(record["data"], "0506");
        EXPECT_EQ(record["link"]["exchanges"], 1);
        EXPECT_EQ(record["link"]["timeouts"], 0);
    }
}

// An upload that a signal ends: the record is there, written before the
// signal was raised again, with the segments written so far. A SIGKILL
// leaves nothing, not even part of a line. A hang-up lets the upload finish;
// its record says so, with the status of the run that SIGHUP then ends.
TEST_F(Report, InterruptedUploadLeavesItsRecord)
{
    SlowGateway gateway;
    ASSERT_TRUE(gateway.start(dir));
    // 2 KiB in 32 segments: over a second of exchanges at 40 ms each.
    const std::string firmware = std::string(DUREVU_SOURCE_DIR) + "/Demo/Firmware.hex";
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        std::filesystem::remove(report());
        const std::size_t logged = gateway.log().size();
        Child upload;
        ChildOptions options;
        options.environment.push_back(std::string("DUREVU_REPORT=") + report());
        ASSERT_TRUE(upload.start({DUREVU_BIN, "upload", firmware, gateway.interface, "26.7", "force"}, options));
        // The first segment write to 26.7 (C3 1A 07 00 00 00): the
        // segments are going out.
        ASSERT_TRUE(gateway.awaitRequest("C31A07000000", logged));
        upload.signal(signalNumber);
        const ProcessResult ended = upload.wait(20);
        EXPECT_EQ(ended.signal, signalNumber);
        if (signalNumber == SIGKILL) {
            EXPECT_EQ(readFile(report()), "");
            continue;
        }
        const Json record = onlyRecord();
        EXPECT_EQ(record["status"], 128 + signalNumber);
        if (signalNumber == SIGHUP) {
            // Programmed, or forced when an earlier round left 26.7 with
            // the same version.
            EXPECT_TRUE(record["outcome"] == "programmed" || record["outcome"] == "forced") << record["outcome"];
            EXPECT_EQ(record["segments"], 32);
            EXPECT_NE(record["device_after"], nullptr);
            EXPECT_FALSE(record.contains("left_in"));
            checkSchema();
            continue;
        }
        EXPECT_EQ(record["outcome"], "interrupted");
        EXPECT_EQ(record["signal"], std::string("SIG") + sigabbrev_np(signalNumber));
        EXPECT_LT(record["segments"].get<int>(), 32);
        // Stopped between its loader and its application: the device waits
        // in its loader, and the record says so.
        EXPECT_EQ(record["left_in"], "program-loader");
        // Interrupted mid-upload: the device was not asked afterwards.
        EXPECT_FALSE(record.contains("device_after"));
        // The progress line that the signal cut short, ended as printed.
        const std::string last = record["output"].back();
        EXPECT_EQ(last.rfind("Write ", 0), 0u) << last;
        checkSchema();
    }
}

}  // namespace
