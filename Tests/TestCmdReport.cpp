// durevu report, run as the real program on records that the real program
// wrote against the gateway simulator, and on hand-written lines where a
// record must be odd: the table read back by a CSV reader of its own
// (Python's csv module), the page loaded in headless Chromium and its DOM
// checked, damaged lines, refusals that leave nothing behind.
#include "Support/CmdTestBus.h"
#include "Support/ExpectRun.h"
#include "Support/HexFixture.h"
#include "Support/Listing.h"
#include "Support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace hexfixture;
using cmdtest::Bus;
using Json = nlohmann::json;

namespace {

const Bytes V11 = {0xA9, 0x01, 0x70, 0x11, 0xB9, 0x00, 0x60};
const Bytes OtherBoard = {0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00, 0x61};
const std::string Hostile = "<script>alert(1)</script>";

std::string firmwareWith(const Bytes& plate)
{
    return hexText({{0, concat({counting(20), marked(plate), counting(116, 34)})}});
}

// Reads the CSV file with Python's csv module: its header, every row as an
// object, and the count of each outcome word.
const char* const CsvReader = R"(
import collections, csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    reader = csv.reader(f, strict=True)
    header = next(reader)
    rows = [dict(zip(header, row)) for row in reader]
print(json.dumps({'header': header, 'rows': rows,
                  'outcomes': collections.Counter(row['outcome'] for row in rows)}))
)";

Json readCsv(const std::string& path)
{
    const ProcessResult read = runProcess({DUREVU_PYTHON, "-c", CsvReader, path}, 60);
    EXPECT_EQ(read.status, 0) << read.err;
    const Json parsed = Json::parse(read.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << read.out;
    return parsed.is_discarded() ? Json::object() : parsed;
}

std::map<std::string, int> outcomesOf(const std::string& recordFile)
{
    std::map<std::string, int> counts;
    for (const std::string& line : linesOf(readFile(recordFile)))
        ++counts[Json::parse(line).at("outcome").get<std::string>()];
    return counts;
}

// A record line as another machine or version may have written it: the
// fields given, on top of the few every record has.
std::string recordLine(const Json& fields)
{
    Json record = {{"durevu", "1.2"}, {"time", "2026-12-17T10:00:00.000Z"}, {"seconds", 0.5}, {"host", "bench"},
                   {"command", "typeplate"}, {"args", Json::array()}, {"status", 0}, {"outcome", "ok"},
                   {"output", Json::array()}};
    record.update(fields);
    return record.dump() + "\n";
}

// The page as headless Chromium builds it (its DOM); empty when Chromium
// failed, which the test then reports.
std::string domOf(const std::string& page, const TempDir& dir)
{
    const ProcessResult dump = runProcess(
        {findTool("chromium"), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + dir.file("profile"), "--dump-dom", "file://" + page},
        120);
    EXPECT_EQ(dump.status, 0) << dump.err;
    return dump.status == 0 ? dump.out : std::string();
}

// The part of the DOM that begins at id="<id>", up to the end of its first
// table (or its section).
std::string partOf(const std::string& dom, const std::string& id, const std::string& end = "</table>")
{
    const std::size_t at = dom.find("id=\"" + id + "\"");
    if (at == std::string::npos)
        return std::string();
    return dom.substr(at, dom.find(end, at) - at);
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++found;
    return found;
}

const Json OldPlate = {{"application", "A90170"}, {"version", "V1.0"}, {"board", "B90060"}, {"program_loader", false}};
const Json NewPlate = {{"application", "A90170"}, {"version", "V1.1"}, {"board", "B90060"}, {"program_loader", false}};

// A day on the test bus with DUREVU_REPORT: a scan, a label that is
// markup, two uploads into 26.7 (the second forced), one refused, a device
// that does not answer, a device left in its program loader.
class CmdReportDay : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.start(cmdtest::BaseBus)) << bus.error(); }

    // A run whose devices all answer waits for them as long as a busy
    // machine may need; a run that meets silence (timeout "0.3") only has
    // to see it happen.
    void record(const std::vector<std::string>& words, const std::string& timeout = "10")
    {
        ChildOptions options;
        options.environment.push_back("DUREVU_TIMEOUT=" + timeout);
        options.environment.push_back("DUREVU_REPORT=" + records());
        options.workDir = dir.path();
        const ProcessResult ran = runDurevuWith(words, options, 60);
        EXPECT_FALSE(ran.timedOut);
        EXPECT_EQ(ran.err, "");
    }

    void makeDay()
    {
        dir.write("new.hex", firmwareWith(V11));
        dir.write("board.hex", firmwareWith(OtherBoard));
        const std::string tcp = bus.tcp();
        record({"scan", tcp, "26", "1", "40"}, "0.3");
        record({"write", tcp, "26.7", "FFFF00h", "text", Hostile});
        record({"typeplate", tcp, "26.7"});
        record({"upload", "new.hex", tcp, "26.7"});
        record({"upload", "new.hex", tcp, "26.7", "force"});
        record({"upload", "board.hex", tcp, "26.7"});
        record({"typeplate", tcp, "26.99"}, "0.3");
        record({"programloader", bus.pty(), "26.12"});
    }

    std::string records() const { return dir.file("day.jsonl"); }

    Bus bus;
    TempDir dir;
};

TEST_F(CmdReportDay, TheTableCountsTheSameOutcomesAsTheRecordsInTimeOrder)
{
    makeDay();
    const std::string table = dir.file("day.csv");
    expectRun({"report", table, records()}, "", 0);
    const Json csv = readCsv(table);
    std::map<std::string, int> counted;
    for (const auto& [outcome, count] : csv.at("outcomes").items())
        counted[outcome] = count.get<int>();
    EXPECT_EQ(counted, outcomesOf(records()));
    EXPECT_EQ(counted["programmed"], 1);
    EXPECT_EQ(counted["forced"], 1);
    EXPECT_EQ(counted["refused"], 1);

    const std::vector<std::string> header = csv.at("header").get<std::vector<std::string>>();
    for (const char* column : {"time", "host", "command", "interface", "address", "outcome", "status", "seconds",
                               "type_code", "sha256", "device_before", "device_after", "exchanges", "timeouts",
                               "read_again", "reopens", "stray", "slowest_reply_ms"})
        EXPECT_NE(std::find(header.begin(), header.end(), column), header.end()) << column;
    std::string previous;
    for (const Json& row : csv.at("rows")) {
        const std::string time = row.at("time").get<std::string>();
        EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
            << time;
        EXPECT_LE(previous, time);
        previous = time;
    }
    const Json& upload = csv.at("rows")[3];
    EXPECT_EQ(upload.at("command"), "upload");
    EXPECT_EQ(upload.at("type_code"), "A90170_V11_B90060");
    EXPECT_EQ(upload.at("device_before"), "A90170 V1.0 B90060");
    EXPECT_EQ(upload.at("device_after"), "A90170 V1.1 B90060");
    EXPECT_EQ(upload.at("sha256").get<std::string>().size(), 64u);
}

// What a technician must see on the page, in the page as Chromium builds
// it: counts, every kind of flag naming its device, the label as text, and
// no element but the page's own.
TEST_F(CmdReportDay, ThePageShowsCountsFlagsAndEveryTextAsText)
{
    const std::string chromium = findTool("chromium");
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed";
    makeDay();
    // A second machine's file: an upload whose device came back with
    // another plate than the file's.
    const std::string other = dir.write(
        "laptop2.jsonl",
        recordLine({{"host", "laptop2"}, {"command", "upload"}, {"interface", "COM4"}, {"address", "031.002"},
                    {"outcome", "programmed"}, {"firmware", {{"type_code", "A90170_V11_B90060"}}},
                    {"device_before", {{"application", "A90170"}, {"version", "V1.0"}, {"board", "B90060"}, {"program_loader", false}}},
                    {"device_after", {{"application", "A90170"}, {"version", "V1.0"}, {"board", "B90060"}, {"program_loader", false}}}}));
    const std::string page = dir.file("Day.HTML");
    expectRun({"rep", page, records(), other}, "", 0);

    const ProcessResult dump = runProcess(
        {chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + dir.file("profile"), "--dump-dom", "file://" + page},
        120);
    ASSERT_EQ(dump.status, 0) << dump.err;
    const std::string& dom = dump.out;
    ASSERT_NE(dom.find("id=\"attention\""), std::string::npos) << dom;

    // The section of the page that begins at id="<id>", up to its table's end.
    auto section = [&](const std::string& id) {
        const std::size_t at = dom.find("id=\"" + id + "\"");
        if (at == std::string::npos)
            return std::string();
        return dom.substr(at, dom.find("</table>", at) - at);
    };
    for (const auto& [id, device] : std::vector<std::pair<std::string, std::string>>{
             {"failures", "026.099"}, {"refusals", "026.007"}, {"repeated", "026.007"},
             {"loader", "026.012"}, {"mismatches", "031.002"}})
        EXPECT_NE(section(id).find(device), std::string::npos) << id << ":\n" << section(id);
    EXPECT_EQ(section("loader").find("026.007"), std::string::npos) << "26.7 was started again by its upload";

    for (const auto& [outcome, count] : outcomesOf(records()))
        EXPECT_NE(dom.find("data-outcome=\"" + outcome + "\"><b>" + std::to_string(count + (outcome == "programmed"))
                           + "</b>"),
                  std::string::npos)
            << outcome;
    EXPECT_NE(dom.find("upload yield: 3 of 4 uploads"), std::string::npos);
    EXPECT_NE(dom.find("laptop2"), std::string::npos);

    // The label as the characters it is, nowhere as markup.
    EXPECT_NE(dom.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    const std::set<std::string> pageElements = {
        "html", "head", "meta", "title", "style", "body", "header", "h1", "h2", "h3", "p", "b", "span", "br",
        "section", "div", "table", "tbody", "colgroup", "col", "tr", "th", "td", "figure", "figcaption", "svg",
        "text", "rect", "footer"};
    const std::regex tag(R"(<([A-Za-z][A-Za-z0-9-]*)([^>]*)>)");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), tag); it != std::sregex_iterator(); ++it) {
        EXPECT_TRUE(pageElements.count((*it)[1].str())) << (*it)[0].str();
        EXPECT_FALSE(std::regex_search((*it)[2].str(), std::regex(R"(\son[a-z]+=)"))) << (*it)[0].str();
    }
}

TEST_F(CmdReportDay, ARecordedReportReadsTheFileItIsRecordedIn)
{
    record({"gateway", bus.tcp()});
    const std::string table = dir.file("day.csv");
    ChildOptions options;
    options.environment.push_back("DUREVU_REPORT=" + records());
    const ProcessResult ran = runDurevuWith({"report", table, records()}, options, 60);
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_EQ(ran.out, "\n");
    EXPECT_EQ(readCsv(table).at("rows").size(), 1u);
    const std::vector<std::string> lines = linesOf(readFile(records()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Json::parse(lines[1]).at("command"), "report");
    EXPECT_EQ(Json::parse(lines[1]).at("outcome"), "ok");
}

}  // namespace

// A text from outside never starts a formula; a number stays a number; a
// comma, a quote or a line end survives the round trip.
TEST(CmdReport, TextCellsAreNeutralisedAndNumbersAreNot)
{
    struct Case {
        const char* field;
        std::string text;
        const char* column;
        std::string cell;
    };
    const std::vector<Case> cases = {
        {"host", "=HYPERLINK(\"http://x\")", "host", "'=HYPERLINK(\"http://x\")"},
        {"interface", "+41 ok", "interface", "'+41 ok"},
        {"command", "-2+3", "command", "'-2+3"},
        {"file", "@SUM(A1)", "file", "'@SUM(A1)"},
        {"host", "\tTAB", "host", "'\tTAB"},
        {"host", "\rCR", "host", "'\rCR"},
        {"file", "a,\"b\"\nc", "file", "a,\"b\"\nc"},
        {"host", "B\xC3\xBCro \xEF\xBF\xBD", "host", "B\xC3\xBCro \xEF\xBF\xBD"},
    };
    TempDir dir;
    std::string lines;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        char time[64];
        std::snprintf(time, sizeof time, "2026-12-17T10:00:%02zu.000Z", k);
        lines += recordLine({{"time", time}, {cases[k].field, cases[k].text}, {"seconds", -1.5},
                             {"link", {{"exchanges", 3}, {"timeouts", -1}}}});
    }
    const std::string records = dir.write("odd.jsonl", lines);
    const std::string table = dir.file("odd.csv");
    expectRun({"report", table, records}, "", 0);
    const Json csv = readCsv(table);
    ASSERT_EQ(csv.at("rows").size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Json& row = csv.at("rows")[k];
        EXPECT_EQ(row.at(cases[k].column), cases[k].cell) << k;
        EXPECT_EQ(row.at("seconds"), "-1.5");
        EXPECT_EQ(row.at("timeouts"), "-1");
        EXPECT_EQ(row.at("outcome"), "ok");
    }
    EXPECT_EQ(readFile(table).substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(readFile(table).find("\r\n"), std::string::npos);
}

// Rows in time order across files, whose lines come in the order the runs
// ended; local time with the run's own offset, or with this machine's.
TEST(CmdReport, RowsMergeInTimeOrderWithTheirLocalTime)
{
    TempDir dir;
    ScopedEnv zone("TZ", "EST5");
    const std::string a = dir.write(
        "a.jsonl", recordLine({{"time", "2026-12-17T10:00:05.000Z"}, {"utc_offset", "+05:30"}, {"host", "late"}})
                       + recordLine({{"time", "2026-12-17T10:00:01.250Z"}, {"utc_offset", "+00:00"}, {"host", "early"}}));
    const std::string b = dir.write("b.jsonl", recordLine({{"time", "2026-12-17T10:00:03.000Z"}, {"host", "middle"}}));
    const std::string table = dir.file("t.csv");
    expectRun({"report", table, a, b}, "", 0);
    const Json rows = readCsv(table).at("rows");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("host"), "early");
    EXPECT_EQ(rows[0].at("time"), "2026-12-17T10:00:01.250+00:00");
    EXPECT_EQ(rows[1].at("host"), "middle");
    EXPECT_EQ(rows[1].at("time"), "2026-12-17T05:00:03.000-05:00");
    EXPECT_EQ(rows[2].at("host"), "late");
    EXPECT_EQ(rows[2].at("time"), "2026-12-17T15:30:05.000+05:30");
}

// Lines that are no record are skipped and named in one message; the rest
// is written, and the status says that not everything was read.
TEST(CmdReport, LinesThatAreNoRecordAreNamedAndTheRestIsWritten)
{
    TempDir dir;
    const std::string good = recordLine(Json::object());
    const std::string a = dir.write("a.jsonl", good + "not json at all\n" + "{\"time\":1,\"outcome\":\"ok\"}\n" + "\n"
                                                   + "[1,2]\n" + good + "{\"outcome\":\"ok\"}\n"
                                                   + recordLine({{"link", "bad"}})
                                                   + good.substr(0, good.size() / 2));
    const std::string b = dir.write("b \"2\".jsonl", good);
    // Line 8, whose link is of an unexpected type, is read without it; the
    // two copies of line 1 count once.
    for (const char* output : {"out.csv", "out.html"}) {
        const std::string path = dir.file(output);
        expectRun({"report", path, a, b},
                  "durevu: Field of an unexpected type, left out: \"" + a + "\" line 8 (link).\n"
                  "durevu: Not a record, skipped: \"" + a + "\" lines 2, 3, 5, 7, 9.\n", 1);
        EXPECT_TRUE(std::filesystem::exists(path)) << output;
    }
    EXPECT_EQ(readCsv(dir.file("out.csv")).at("rows").size(), 2u);
    const std::string page = readFile(dir.file("out.html"));
    EXPECT_NE(page.find("2 runs"), std::string::npos);
    EXPECT_NE(page.find("2 lines left out as the copy of a run read before"), std::string::npos);

    std::string many;
    for (int k = 0; k < 25; ++k)
        many += "garbage\n";
    const std::string c = dir.write("c.jsonl", many);
    expectRun({"report", dir.file("c.csv"), b, c},
              "durevu: Not a record, skipped: \"" + c
                  + "\" lines 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 and 5 more.\n",
              1);
}

// A fault behind a record's time and outcome (which durevu writes first,
// and which the table sorts by before it reads the rest) still makes the
// line no record, also in a member the report never shows.
TEST(CmdReport, AFaultBehindTheTimeAndOutcomeMakesTheLineNoRecord)
{
    const std::string head = R"({"durevu":"1.2","time":"2026-12-17T10:00:00.000Z","outcome":"ok","status":0,)";
    const std::vector<std::string> faults = {
        head + R"("args":["\x"]})",
        head + R"("output":["done")",
        head + R"("link":"bad"})",
        head + R"("args":)" + std::string(40, '[') + std::string(40, ']') + "}",
    };
    TempDir dir;
    std::string lines = head + R"("host":"first"})" + "\n";
    for (const std::string& fault : faults)
        lines += fault + "\n";
    lines += head + R"("host":"last"})" + "\n";
    const std::string records = dir.write("day.jsonl", lines);
    // A link of an unexpected type (line 4) is no fault of the line: the
    // record is read without it, and the field is named.
    for (const char* output : {"out.csv", "out.html"})
        expectRun({"report", dir.file(output), records},
                  "durevu: Field of an unexpected type, left out: \"" + records + "\" line 4 (link).\n"
                  "durevu: Not a record, skipped: \"" + records + "\" lines 2, 3, 5.\n", 1);
    const Json rows = readCsv(dir.file("out.csv")).at("rows");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("host"), "first");
    EXPECT_EQ(rows[1].at("host"), "");
    EXPECT_EQ(rows[2].at("host"), "last");
    EXPECT_NE(readFile(dir.file("out.html")).find("3 runs"), std::string::npos);
}

// Every refusal comes before anything is written: the folder holds what it
// held, and an older output of the same name stays as it was.
TEST(CmdReport, RefusalsWriteNothing)
{
    TempDir dir;
    const std::string records = dir.write("day.jsonl", recordLine(Json::object()));
    const std::string old = dir.write("old.html", "yesterday's page\n");
    std::filesystem::create_directory(dir.file("folder"));
    const std::string csvRecords = dir.write("rec.csv", recordLine(Json::object()));
    // Record files that would keep a read waiting for ever: a FIFO that no
    // one writes to and a terminal that no one types into.
    const std::string fifo = dir.file("fifo.jsonl");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string terminalName = ::ptsname(terminal);
    struct Case {
        std::vector<std::string> words;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"report"}, "durevu report  ...? : <outputFile> missing.\n"},
        {{"REP", "x.csv"}, "durevu REP x.csv  ...? : <recordFile> missing.\n"},
        {{"report", "x.pdf", records}, "durevu: Output file \"x.pdf\": Extension must be .csv or .html.\n"},
        {{"report", "csv", records}, "durevu: Output file \"csv\": Extension must be .csv or .html.\n"},
        {{"report", "day.csv.bak", records}, "durevu: Output file \"day.csv.bak\": Extension must be .csv or .html.\n"},
        {{"report", "a.b/x\x01", records}, "durevu: Output file \"a.b/x\\x01\": Extension must be .csv or .html.\n"},
        {{"report", old, records, dir.file("missing.jsonl")},
         "durevu: File open failure: \"" + dir.file("missing.jsonl") + "\".\n"},
        {{"report", old, dir.file("folder")}, "durevu: File open failure: \"" + dir.file("folder") + "\".\n"},
        {{"report", old, dir.file("folder/x.jsonl")},
         "durevu: File open failure: \"" + dir.file("folder/x.jsonl") + "\".\n"},
        {{"report", dir.file("no-folder/day.html"), records},
         "durevu: File open failure: \"" + dir.file("no-folder/day.html") + "\".\n"},
        {{"report", csvRecords, records, csvRecords},
         "durevu: Output file \"" + csvRecords + "\" is one of the record files.\n"},
        {{"report", old, records, fifo}, "durevu: File open failure: \"" + fifo + "\".\n"},
        {{"report", old, terminalName, records}, "durevu: File open failure: \"" + terminalName + "\".\n"},
    };
    const std::vector<std::string> before = namesIn(dir.path());
    for (const Case& c : cases) {
        expectRun(c.words, c.output, 1, 30, dir.path());
        EXPECT_EQ(namesIn(dir.path()), before);
        EXPECT_EQ(readFile(old), "yesterday's page\n");
        EXPECT_EQ(readFile(csvRecords), recordLine(Json::object()));
    }
    ::close(terminal);
}

// An output name that is a symbolic link means the file it leads to: that
// file gets the page (made when it is missing) and the link stays a link;
// the temporary file lies beside the target, not beside the link.
TEST(CmdReport, AnOutputThatIsASymbolicLinkWritesItsTarget)
{
    struct Case {
        const char* name;
        const char* link;      // in the test's folder
        const char* target;    // as the link holds it
        const char* reaches;   // the file, from the test's folder
        bool targetExists;
    };
    const Case cases[] = {
        {"to a page", "day.html", "pages/page.html", "pages/page.html", true},
        {"dangling", "new.html", "pages/new.html", "pages/new.html", false},
        {"to a link", "chain.csv", "hop.csv", "pages/table.csv", true},
        {"absolute", "abs.html", "", "pages/abs.html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string records = dir.write("day.jsonl", recordLine(Json::object()));
        std::filesystem::create_directory(dir.file("pages"));
        const std::string target = *c.target ? std::string(c.target) : dir.file(c.reaches);
        std::filesystem::create_symlink(target, dir.file(c.link));
        if (std::string(c.name) == "to a link")
            std::filesystem::create_symlink("pages/table.csv", dir.file("hop.csv"));
        if (c.targetExists)
            dir.write(c.reaches, "yesterday's page\n");
        const std::vector<std::string> namesBefore = namesIn(dir.path());
        expectRun({"report", dir.file(c.link), records}, "", 0, 30, dir.path());
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file(c.link)));
        const std::string written = readFile(dir.file(c.reaches));
        EXPECT_NE(written, "yesterday's page\n");
        EXPECT_NE(written.find("typeplate"), std::string::npos);
        EXPECT_EQ(namesIn(dir.path()), namesBefore);
        EXPECT_EQ(namesIn(dir.file("pages")), (std::vector<std::string>{std::filesystem::path(c.reaches).filename()}));
    }
}

// A signal while a long report is written ends the run by that signal and
// takes the temporary file with it: the folder holds what it held.
TEST(CmdReport, ASignalRemovesTheTemporaryFile)
{
    TempDir dir;
    std::string lines;
    for (int k = 0; k < 200000; ++k) {
        char time[64];
        std::snprintf(time, sizeof time, "2026-12-17T%02d:%02d:%02d.%03dZ", k / 36000 % 24, k / 600 % 60, k / 10 % 60,
                      k % 10 * 100);
        lines += recordLine({{"time", time}, {"host", "host" + std::to_string(k % 7)}});
    }
    const std::string records = dir.write("year.jsonl", lines);
    const std::vector<std::string> before = namesIn(dir.path());
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        for (const char* output : {"year.html", "year.csv"}) {
            SCOPED_TRACE(std::string(sigabbrev_np(signalNumber)) + " " + output);
            Child report;
            ASSERT_TRUE(report.start({DUREVU_BIN, "report", dir.file(output), records}));
            const auto hasTemporary = [&] {
                for (const std::string& name : namesIn(dir.path()))
                    if (name.ends_with(".tmp"))
                        return true;
                return false;
            };
            ASSERT_TRUE(awaitCondition(hasTemporary, 30, 0.001));
            report.signal(signalNumber);
            const ProcessResult ended = report.wait(60);
            EXPECT_EQ(ended.signal, signalNumber);
            EXPECT_EQ(ended.err, "");
            EXPECT_EQ(namesIn(dir.path()), before);
        }
    }
}

// A run that succeeds replaces the older file of that name, and leaves no
// temporary file behind.
TEST(CmdReport, TheOutputReplacesAnOlderFileWhole)
{
    TempDir dir;
    const std::string records = dir.write("day.jsonl", recordLine(Json::object()));
    const std::string page = dir.write("day.html", "yesterday's page\n");
    expectRun({"report", page, records}, "", 0);
    EXPECT_EQ(readFile(page).rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"day.html", "day.jsonl"}));
}

namespace {

// Each run counts once: a file given twice under any name is read once and
// named as such, and a line copied into a second file counts once, with the
// page saying how many copies it left out.
TEST(CmdReport, EachRunIsCountedOnce)
{
    TempDir dir;
    const std::string a = dir.write(
        "a.jsonl", recordLine({{"time", "2026-12-17T10:00:00.000Z"}, {"host", "one"}})
                       + recordLine({{"time", "2026-12-17T10:00:01.000Z"}, {"host", "two"}}));
    std::filesystem::create_hard_link(a, dir.file("hard.jsonl"));
    std::filesystem::create_symlink("a.jsonl", dir.file("soft.jsonl"));
    // The second run copied into another file, beside a run of its own.
    const std::string copy = dir.write(
        "copy.jsonl", recordLine({{"time", "2026-12-17T10:00:01.000Z"}, {"host", "two"}})
                          + recordLine({{"time", "2026-12-17T10:00:02.000Z"}, {"host", "three"}}));
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::size_t runs;
        std::size_t copies;     // identical lines left out
        const char* sameNote;   // the file named as read once, or null
    };
    const Case cases[] = {
        {"one file", {a}, 2, 0, nullptr},
        {"the same name twice", {a, a}, 2, 0, "a.jsonl"},
        {"a hard link", {a, dir.file("hard.jsonl")}, 2, 0, "hard.jsonl"},
        {"a symbolic link", {dir.file("soft.jsonl"), a}, 2, 0, "a.jsonl"},
        {"a copied line", {a, copy}, 3, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = {"report", dir.file("t.csv")};
        words.insert(words.end(), c.files.begin(), c.files.end());
        expectRun(words, "", 0);
        EXPECT_EQ(readCsv(dir.file("t.csv")).at("rows").size(), c.runs);
        words[1] = dir.file("p.html");
        expectRun(words, "", 0);
        const std::string page = readFile(dir.file("p.html"));
        EXPECT_NE(page.find(std::to_string(c.runs) + " runs"), std::string::npos);
        if (c.copies > 0)
            EXPECT_NE(page.find(std::to_string(c.copies) + " line left out as the copy of a run read before"),
                      std::string::npos);
        else
            EXPECT_EQ(page.find("id=\"duplicates\""), std::string::npos);
        if (c.sameNote)
            EXPECT_NE(page.find(std::string(c.sameNote) + "</span> (the same file as"), std::string::npos) << page;
        else
            EXPECT_EQ(page.find("the same file as"), std::string::npos);
    }
}

// Nothing left out in silence: a line that is no record turns the page's
// box red and is named there by file and line; a known field of an
// unexpected type is left out of its record alone, which still counts, and
// is named with its field.
TEST(CmdReport, WhatIsLeftOutIsNamedInTheRedBox)
{
    if (findTool("chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    TempDir dir;
    const std::string records = dir.write(
        "day.jsonl",
        recordLine({{"time", "2026-12-17T10:00:00.000Z"}}) + "{\"half\n"
            + recordLine({{"time", "2026-12-17T10:00:05.000Z"}, {"command", "upload"}, {"address", "026.007"},
                          {"interface", "COM3"}, {"outcome", "programmed"}, {"device_before", {{"plate", "A90170"}}},
                          {"device_after", NewPlate}}));
    const std::string page = dir.file("day.html");
    expectRun({"report", page, records},
              "durevu: Field of an unexpected type, left out: \"" + records + "\" line 3 (device_before).\n"
              "durevu: Not a record, skipped: \"" + records + "\" line 2.\n",
              1);
    const std::string dom = domOf(page, dir);
    EXPECT_NE(dom.find("class=\"attention\" id=\"attention\""), std::string::npos);
    EXPECT_EQ(dom.find("Nothing needs a look"), std::string::npos);
    const std::string skipped = partOf(dom, "skipped");
    EXPECT_NE(skipped.find("day.jsonl</td><td class=\"num\">2</td><td>not a record"), std::string::npos) << skipped;
    EXPECT_NE(skipped.find(">3</td><td>field <span class=\"mono\">device_before</span> left out"), std::string::npos)
        << skipped;
    // The rest of that record counts: the upload and the plate after it.
    EXPECT_NE(dom.find("2 runs"), std::string::npos);
    EXPECT_NE(dom.find("data-outcome=\"programmed\"><b>1</b>"), std::string::npos);
    EXPECT_NE(partOf(dom, "holdings").find("A90170 V1.1 B90060"), std::string::npos);
}

// A failed run shows its last message; a gave-up upload also the segment
// line that failed; an interrupted run its signal. Every flagged row names
// its host and, where recorded, its operator.
TEST(CmdReport, FailedRunsShowWhatEndedThemAndWhoRanThem)
{
    if (findTool("chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    TempDir dir;
    const std::vector<std::string> gaveUpOutput = {
        "026.007: Start upload.", "Write 000000h:64 ... done  42%.", "Write 000040h:64 ... failed .. repeat #9",
        "Write 000040h:64 ... failed .. give up.", "026.007: Programming device failed."};
    const std::string records = dir.write(
        "day.jsonl",
        recordLine({{"time", "2026-12-17T10:00:00.000Z"}, {"command", "upload"}, {"interface", "COM3"},
                    {"address", "026.007"}, {"status", 1}, {"outcome", "gave-up"}, {"host", "laptop3"},
                    {"operator", "mhofer"}, {"output", gaveUpOutput}, {"left_in", "program-loader"}})
            + recordLine({{"time", "2026-12-17T10:01:00.000Z"}, {"command", "upload"}, {"interface", "COM3"},
                          {"address", "026.008"}, {"status", 130}, {"outcome", "interrupted"}, {"host", "laptop5"},
                          {"signal", "SIGINT"}, {"output", {"026.008: Start upload.", "Write 000000h:64 ... "}}}));
    const std::string page = dir.file("day.html");
    expectRun({"report", page, records}, "", 0);
    const std::string failures = partOf(domOf(page, dir), "failures");
    EXPECT_NE(failures.find("026.007: Start upload.<br>Write 000040h:64 ... failed .. give up.<br>"
                            "026.007: Programming device failed."),
              std::string::npos)
        << failures;
    EXPECT_EQ(failures.find("repeat #9"), std::string::npos);
    EXPECT_NE(failures.find("026.008: Start upload.<br>Ended by SIGINT."), std::string::npos) << failures;
    EXPECT_NE(failures.find("laptop3<br><span class=\"arrow\">mhofer</span>"), std::string::npos);
    EXPECT_NE(failures.find("laptop5"), std::string::npos);
}

// A scan's silent addresses are what a scan finds, not a bad line: counted
// apart and not red. Timeouts of any other run stay trouble, in red.
TEST(CmdReport, AScansSilentAddressesAreNoLinkTrouble)
{
    if (findTool("chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    TempDir dir;
    const std::string records = dir.write(
        "day.jsonl",
        recordLine({{"time", "2026-12-17T10:00:00.000Z"}, {"command", "scan"}, {"interface", "10.0.0.5:4001"},
                    {"link", {{"exchanges", 40}, {"timeouts", 38}, {"reopens", 38}, {"read_again", 0}, {"stray", 0}}}})
            + recordLine({{"time", "2026-12-17T10:01:00.000Z"}, {"command", "typeplate"}, {"interface", "COM3"},
                          {"address", "026.007"},
                          {"link", {{"exchanges", 4}, {"timeouts", 2}, {"reopens", 0}, {"read_again", 0}, {"stray", 0}}}}));
    const std::string page = dir.file("day.html");
    expectRun({"report", page, records}, "", 0);
    const std::string dom = domOf(page, dir);
    auto chart = [&](const std::string& interface) {
        const std::size_t at = dom.find("<span class=\"mono\">" + interface + "</span> ·");
        return at == std::string::npos ? std::string() : dom.substr(at, dom.find("</figure>", at) - at);
    };
    const std::string scan = chart("10.0.0.5:4001");
    const std::string line = chart("COM3");
    ASSERT_FALSE(scan.empty()) << dom;
    EXPECT_EQ(scan.find("#d32f2f"), std::string::npos) << scan;
    EXPECT_NE(scan.find(">silent (scan)</text>"), std::string::npos);
    EXPECT_NE(scan.find(">38</text>"), std::string::npos);
    EXPECT_NE(line.find("#d32f2f"), std::string::npos) << line;
    EXPECT_EQ(line.find("silent (scan)"), std::string::npos);
}

// What each device holds now, one row per device by address: the plate it
// was last seen with and by which run and host, its latest label (also one
// a write gave it), and the firmware that put the plate there when an
// upload did.
TEST(CmdReport, TheHoldingsTableSaysWhatEachDeviceHoldsNow)
{
    if (findTool("chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    TempDir dir;
    const std::string sha = std::string(64, 'a');
    const std::string records = dir.write(
        "day.jsonl",
        recordLine({{"time", "2026-12-17T09:00:00.000Z"}, {"command", "typeplate"}, {"interface", "COM3"},
                    {"address", "026.012"}, {"devices", {{{"address", "026.012"}, {"application", "A90170"},
                    {"version", "V1.0"}, {"board", "B90060"}, {"program_loader", false}, {"label", "Boiler"}}}}})
            + recordLine({{"time", "2026-12-17T10:00:00.000Z"}, {"command", "upload"}, {"interface", "COM3"},
                          {"address", "026.007"}, {"outcome", "programmed"}, {"host", "laptop2"}, {"file", "new.hex"},
                          {"sha256", sha}, {"firmware", {{"type_code", "A90170_V11_B90060"}}},
                          {"device_before", OldPlate}, {"device_after", NewPlate}})
            + recordLine({{"time", "2026-12-17T11:00:00.000Z"}, {"command", "write"}, {"interface", "COM3"},
                          {"address", "026.007"}, {"location", "FFFF00"}, {"data", "4E6F727468"}})
            + recordLine({{"time", "2026-12-17T12:00:00.000Z"}, {"command", "typeplate"}, {"interface", "COM3"},
                          {"address", "026.007"}, {"host", "laptop4"}, {"devices", {{{"address", "026.007"},
                          {"application", "A90170"}, {"version", "V1.1"}, {"board", "B90060"}, {"program_loader", false},
                          {"label", "North"}}}}}));
    const std::string page = dir.file("day.html");
    expectRun({"report", page, records}, "", 0);
    const std::string dom = domOf(page, dir);
    const std::string holdings = partOf(dom, "holdings");
    // After the box of what needs a look, before the counts.
    EXPECT_LT(dom.find("id=\"attention\""), dom.find("id=\"holdings\""));
    EXPECT_LT(dom.find("id=\"holdings\""), dom.find("id=\"outcomes\""));
    const std::size_t first = holdings.find("<b>026.007</b>");
    const std::size_t second = holdings.find("<b>026.012</b>");
    ASSERT_NE(first, std::string::npos) << holdings;
    ASSERT_NE(second, std::string::npos) << holdings;
    EXPECT_LT(first, second);
    const std::string row7 = holdings.substr(first, second - first);
    for (const std::string& shown : {std::string("A90170 V1.1 B90060"), std::string("“North”"),
                                     std::string("2026-12-17 12:00:00"), std::string("typeplate"),
                                     std::string("laptop4"), std::string("new.hex"), sha.substr(0, 12)})
        EXPECT_NE(row7.find(shown), std::string::npos) << shown << "\n" << row7;
    const std::string row12 = holdings.substr(second);
    EXPECT_NE(row12.find("A90170 V1.0 B90060"), std::string::npos);
    EXPECT_NE(row12.find("“Boiler”"), std::string::npos);
    EXPECT_EQ(row12.find(".hex"), std::string::npos);
}

// Every time in the offset it was recorded in: the header gives both ends
// with their own offsets, and a record without one says so.
TEST(CmdReport, TimesKeepTheOffsetTheyWereRecordedIn)
{
    TempDir dir;
    ScopedEnv zone("TZ", "UTC0");
    const std::string records = dir.write(
        "day.jsonl",
        recordLine({{"time", "2026-12-17T07:55:03.000Z"}, {"utc_offset", "+01:00"}, {"host", "first"}})
            + recordLine({{"time", "2026-12-17T07:55:03.100Z"}, {"utc_offset", "+14:00"}, {"host", "last"}}));
    const std::string page = dir.file("day.html");
    expectRun({"report", page, records}, "", 0);
    const std::string html = readFile(page);
    EXPECT_NE(html.find("2 runs, 2026-12-17 08:55:03 +01:00 to 2026-12-17 21:55:03 +14:00."), std::string::npos)
        << partOf(html, "period", "</p>");
    EXPECT_NE(html.find("2026-12-17 21:55:03 +14:00</td>"), std::string::npos);
    EXPECT_EQ(html.find("recorded without their offset"), std::string::npos);

    const std::string bare = dir.write("bare.jsonl", recordLine({{"time", "2026-12-17T07:55:03.000Z"}}));
    expectRun({"report", page, bare}, "", 0);
    const std::string without = readFile(page);
    EXPECT_NE(without.find("2026-12-17 07:55:03 +00:00?</td>"), std::string::npos);
    EXPECT_NE(without.find("Times marked ? were recorded without their offset"), std::string::npos);
}

// A page for any span: the newest failed runs with a count of the rest, a
// device's last runs with a count of its earlier ones, the title naming the
// span, and the way to the table that holds them all.
TEST(CmdReport, APageForAMonthIsBounded)
{
    if (findTool("chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    TempDir dir;
    std::string lines;
    constexpr int Runs = 600;
    for (int k = 0; k < Runs; ++k) {
        char time[64];
        std::snprintf(time, sizeof time, "2026-12-%02dT%02d:%02d:00.000Z", 1 + k % 30, 8 + k / 30 % 10, k / 300);
        const bool failed = k % 3 == 0;
        lines += recordLine({{"time", time}, {"utc_offset", "+00:00"}, {"interface", "COM3"},
                             {"address", "026.00" + std::to_string(k % 4)}, {"status", failed ? 1 : 0},
                             {"outcome", failed ? "no-response" : "ok"}, {"host", "laptop" + std::to_string(k % 7)},
                             {"output", {"026.00" + std::to_string(k % 4) + ": No response (run " + std::to_string(k) + ")."}}});
    }
    const std::string records = dir.write("month.jsonl", lines);
    const std::string page = dir.file("month.html");
    expectRun({"report", page, records}, "", 0);
    const std::string dom = domOf(page, dir);
    EXPECT_NE(dom.find("<title>durevu runs, 2026-12-01 to 2026-12-30</title>"), std::string::npos);
    const std::string failures = partOf(dom, "failures");
    EXPECT_NE(failures.find("Failed runs (200, newest first)"), std::string::npos) << failures.substr(0, 300);
    EXPECT_EQ(occurrences(failures, "<tr><td class=\"mono time\">"), 25u);
    EXPECT_NE(failures.find("and 175 more, older, in the table (.csv)"), std::string::npos);
    // The newest failure first: run 597 failed last (30 Dec, 17:01).
    EXPECT_LT(failures.find("(run 597)"), failures.find("(run 594)"));
    EXPECT_NE(dom.find("durevu report &lt;file&gt;.csv"), std::string::npos);
    const std::string devices = partOf(dom, "devices", "</section>");
    EXPECT_EQ(occurrences(devices, "<tr><td class=\"mono time\">"), 40u);
    EXPECT_EQ(occurrences(devices, "and 140 more, earlier, in the table (.csv)"), 4u);
}

// The flags that name devices are bounded as the failed runs are, the
// devices last programmed or left last first, and the devices' own tables
// stop at fifty with the count of the rest.
TEST(CmdReport, DeviceFlagsAndDeviceTablesAreBounded)
{
    if (findTool("chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    TempDir dir;
    std::string lines;
    constexpr int Devices = 60, LeftInLoader = 30;
    auto addressOf = [](int device) {
        char address[16];
        std::snprintf(address, sizeof address, "026.%03d", device);
        return std::string(address);
    };
    // Each device programmed twice, device n the n-th minute of each hour;
    // the first thirty then put into their program loader and left there.
    for (int hour = 8; hour <= 10; ++hour)
        for (int device = 1; device <= Devices; ++device) {
            if (hour == 10 && device > LeftInLoader)
                break;
            char time[64];
            std::snprintf(time, sizeof time, "2026-12-17T%02d:%02d:00.000Z", hour, device - 1);
            Json fields = {{"time", time}, {"interface", "COM3"}, {"address", addressOf(device)}};
            if (hour < 10)
                fields.update({{"command", "upload"}, {"outcome", "programmed"}});
            else
                fields.update({{"command", "programloader"}, {"left_in", "program-loader"}});
            lines += recordLine(fields);
        }
    const std::string records = dir.write("day.jsonl", lines);
    const std::string page = dir.file("day.html");
    expectRun({"report", page, records}, "", 0);
    const std::string dom = domOf(page, dir);

    const std::string repeated = partOf(dom, "repeated");
    EXPECT_NE(repeated.find("Devices programmed more than once (60, the last programmed first)"),
              std::string::npos)
        << repeated.substr(0, 300);
    EXPECT_EQ(occurrences(repeated, "<tr><td><b>026."), 25u);
    EXPECT_NE(repeated.find("and 35 more, in the table (.csv)"), std::string::npos);
    EXPECT_LT(repeated.find("<b>026.060</b>"), repeated.find("<b>026.059</b>"));
    EXPECT_EQ(repeated.find("<b>026.035</b>"), std::string::npos);

    const std::string loader = partOf(dom, "loader");
    EXPECT_NE(loader.find("Devices left in their program loader (30, newest first)"), std::string::npos)
        << loader.substr(0, 300);
    EXPECT_EQ(occurrences(loader, "<tr><td><b>026."), 25u);
    EXPECT_NE(loader.find("and 5 more, in the table (.csv)"), std::string::npos);
    EXPECT_LT(loader.find("<b>026.030</b>"), loader.find("<b>026.029</b>"));
    EXPECT_EQ(loader.find("<b>026.005</b>"), std::string::npos);

    const std::string devices = partOf(dom, "devices", "</section>");
    EXPECT_EQ(occurrences(devices, "<div class=\"device\""), 50u);
    EXPECT_NE(devices.find("and 10 more devices, in the table (.csv)"), std::string::npos);
}

}  // namespace
