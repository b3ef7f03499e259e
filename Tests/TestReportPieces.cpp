// The pieces of the run record that need no process: the repair of bytes
// that are no UTF-8, the outcome table against the schema and the manual,
// the field names against the schema, and the line built from its
// arguments.
#include "Commands/RunFacts.h"
#include "Firmware/Firmware.h"
#include "Ground/Outcome.h"
#include "Ground/RecordFields.h"
#include "RunRecord/Record.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

TEST(RepairedUtf8, ReplacesEachByteThatIsNoCharacter)
{
    struct Case {
        std::string bytes;
        std::string text;
        bool valid;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain \x01\x7F", "plain \x01\x7F", true},
        {"B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x98\x80", "B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"A\xFF" "B", "A" + R + "B", false},
        {"cut \xC3", "cut " + R, false},                      // a character cut at the end
        {"\xE2\x82" "x", R + R + "x", false},                // cut in the middle
        {"\xC0\xAF", R + R, false},                          // overlong
        {"\xED\xA0\x80", R + R + R, false},                  // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R, false},          // above U+10FFFF
        {"\x80", R, false},                                  // a lone continuation byte
    };
    for (const Case& c : cases) {
        bool valid = !c.valid;
        EXPECT_EQ(repairedUtf8(c.bytes, valid), c.text);
        EXPECT_EQ(valid, c.valid);
    }
}

// The boundaries of each lead byte's second byte: a lead byte followed by
// 7Fh is no character, U+10000 (F0 90 80 80) is the first four-byte one,
// and the neighbours of every bound fall on the other side.
TEST(RepairedUtf8, SecondByteBoundsAreExact)
{
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"\xC3\x7F", false},         {"\xC3\x80", true},         {"\xC3\xBF", true},
        {"\xC3\xC0", false},         {"\xC2\x80", true},         {"\xC1\xBF", false},
        {"\xDF\xBF", true},          {"\xE0\x9F\xBF", false},    {"\xE0\xA0\x80", true},
        {"\xE1\x7F\x80", false},     {"\xE1\x80\x80", true},     {"\xED\x9F\xBF", true},
        {"\xED\xA0\x80", false},     {"\xEF\xBF\xBF", true},     {"\xF0\x8F\xBF\xBF", false},
        {"\xF0\x90\x80\x80", true},  {"\xF1\x7F\x80\x80", false}, {"\xF1\x80\x80\x80", true},
        {"\xF4\x8F\xBF\xBF", true},  {"\xF4\x90\x80\x80", false}, {"\xF5\x80\x80\x80", false},
        {"\xE1\x80\x7F", false},     {"\xF1\x80\x80\x7F", false},
    };
    for (const Case& c : cases) {
        bool valid = !c.valid;
        const std::string text = repairedUtf8(c.bytes, valid);
        EXPECT_EQ(valid, c.valid) << testing::PrintToString(c.bytes);
        if (c.valid)
            EXPECT_EQ(text, c.bytes);
        else
            EXPECT_EQ(text.substr(0, 3), "\xEF\xBF\xBD") << testing::PrintToString(c.bytes);
    }
}

namespace {

nlohmann::json readSchema()
{
    std::ifstream in(std::string(DUREVU_SOURCE_DIR) + "/Doc/durevu-report.schema.json");
    return nlohmann::json::parse(in);
}

// The words of the schema's outcome enum, in order.
std::vector<std::string> schemaOutcomes()
{
    return readSchema().at("properties").at("outcome").at("enum").get<std::vector<std::string>>();
}

// Where the schema describes the object (a JSON pointer); a new object
// without its place here does not compile.
const char* schemaPlaceOf(RecordObject object)
{
    switch (object) {
    case RecordObject::Record:
        return "";
    case RecordObject::Firmware:
        return "/properties/firmware";
    case RecordObject::Link:
        return "/properties/link";
    case RecordObject::Plate:
        return "/$defs/plate";
    case RecordObject::Device:
        return "/$defs/device";
    case RecordObject::Port:
        return "/$defs/port";
    case RecordObject::Update:
        return "/$defs/update";
    case RecordObject::UpdateFile:
        return "/$defs/updateFile";
    case RecordObject::UpdateStep:
        return "/$defs/updateStep";
    case RecordObject::UpdateDevice:
        return "/$defs/updateDevice";
    }
    return "?";
}

// The words the manual's outcome list gives (".B word" behind ".TP"), in order.
std::vector<std::string> manualOutcomes()
{
    std::ifstream in(std::string(DUREVU_SOURCE_DIR) + "/Doc/durevu.1");
    std::vector<std::string> words;
    std::string line;
    bool inList = false;
    std::string previous;
    while (std::getline(in, line)) {
        if (line.rfind("The outcome names how the run ended", 0) == 0)
            inList = true;
        else if (inList && line.rfind(".SH", 0) == 0)
            break;
        else if (inList && previous == ".TP" && line.rfind(".B ", 0) == 0) {
            std::string word = line.substr(3);
            for (std::size_t at; (at = word.find("\\-")) != std::string::npos;)
                word.replace(at, 2, "-");
            words.push_back(word);
        }
        previous = line;
    }
    return words;
}

}  // namespace

// The code's table is the one list: the schema and the manual name the same
// words in the same order, and only the four successes give status 0.
TEST(OutcomeTable, SchemaAndManualFollowTheCode)
{
    std::vector<std::string> words;
    for (const OutcomeEntry& entry : outcomeTable()) {
        words.push_back(entry.word);
        EXPECT_EQ(outcomeWord(entry.value), std::string(entry.word));
    }
    EXPECT_EQ(schemaOutcomes(), words);
    EXPECT_EQ(manualOutcomes(), words);
    for (RunOutcome success : {RunOutcome::Ok, RunOutcome::Programmed, RunOutcome::UpToDate, RunOutcome::Forced})
        EXPECT_TRUE(isSuccess(success)) << outcomeWord(success);
    for (RunOutcome failure : {RunOutcome::BadParameter, RunOutcome::Canceled, RunOutcome::Interrupted,
                               RunOutcome::OutputFailure, RunOutcome::Failed})
        EXPECT_FALSE(isSuccess(failure)) << outcomeWord(failure);
}

// A record's word leads back to its outcome, exactly as written: the
// report tells success from failure by it.
TEST(OutcomeTable, WordsLeadBackToTheirOutcome)
{
    for (const OutcomeEntry& entry : outcomeTable())
        EXPECT_EQ(outcomeOfWord(entry.word), entry.value) << entry.word;
    for (const char* word : {"", "not-attempted", "OK", "ok ", " ok", "up_to_date", "programme", "failedx"})
        EXPECT_EQ(outcomeOfWord(word), std::nullopt) << '"' << word << '"';
}

// The field table is the one list of the record's names: each object of
// the schema has exactly the fields the table gives it, a text from
// outside with its _hex companion, and no name stands twice in an object.
TEST(RecordFieldTable, SchemaNamesTheSameFields)
{
    const nlohmann::json schema = readSchema();
    std::map<RecordObject, std::multiset<std::string>> fromTable;
    for (const RecordFieldEntry& entry : recordFieldTable()) {
        fromTable[entry.object].insert(entry.name);
        if (entry.withHex)
            fromTable[entry.object].insert(std::string(entry.name) + RecordField::HexSuffix);
    }
    const RecordObject objects[] = {
        RecordObject::Record,     RecordObject::Firmware,    RecordObject::Link,   RecordObject::Plate,
        RecordObject::Device,     RecordObject::Port,        RecordObject::Update, RecordObject::UpdateFile,
        RecordObject::UpdateStep, RecordObject::UpdateDevice};
    ASSERT_EQ(fromTable.size(), std::size(objects));
    for (RecordObject object : objects) {
        const std::string place = schemaPlaceOf(object);
        SCOPED_TRACE(place.empty() ? "the record" : place);
        std::multiset<std::string> fromSchema;
        for (const auto& [name, description] :
             schema.at(nlohmann::json::json_pointer(place)).at("properties").items())
            fromSchema.insert(name);
        EXPECT_EQ(fromTable[object], fromSchema);
    }
}

// The line is built from its arguments alone: what the run says beside its
// outcome, and the upload fields that only appear when they happened.
TEST(RecordLine, SaysWhatHappenedAndNothingElse)
{
    RunSummary run;
    run.version = "9.9";
    run.startTime = "2025-01-02T03:04:05.006Z";
    run.command = "upload";
    run.args = {"upload", "f.hex", "x:1", "26.7"};
    run.outputFailed = true;
    run.signal = "SIGHUP";
    run.status = 129;
    run.outcome = RunOutcome::Programmed;

    struct Case {
        int offset;
        const char* text;
    };
    for (const Case& c : {Case{60, "+01:00"}, Case{-330, "-05:30"}, Case{0, "+00:00"}, Case{345, "+05:45"}})
        EXPECT_EQ(utcOffsetText(c.offset), c.text);
    run.utcOffsetMinutes = -330;

    RunFacts::Facts facts;
    facts.upload.emplace();
    RunLog::LinkCounters counters;
    nlohmann::json line = nlohmann::json::parse(recordLine(run, facts, counters));
    EXPECT_EQ(line["utc_offset"], "-05:30");
    EXPECT_EQ(line["outcome"], "programmed");
    EXPECT_EQ(line["signal"], "SIGHUP");
    EXPECT_EQ(line["output_failed"], true);
    EXPECT_EQ(line["status"], 129);
    EXPECT_FALSE(line.contains("device_after")) << "not asked";
    EXPECT_FALSE(line.contains("left_in"));

    facts.upload->deviceAfter = PexTypePlate();
    facts.leftInLoader = true;
    run.signal.reset();
    run.outputFailed = false;
    run.status = -1073741510;
    line = nlohmann::json::parse(recordLine(run, facts, counters));
    EXPECT_TRUE(line.at("device_after").is_null()) << "asked, no answer";
    EXPECT_EQ(line["left_in"], "program-loader");
    EXPECT_FALSE(line.contains("signal"));
    EXPECT_FALSE(line.contains("output_failed"));
    EXPECT_EQ(line["status"], -1073741510);
}

// The firmware's byte total counts every segment, the first one too.
TEST(RunFactsFirmware, ByteTotalCountsEverySegment)
{
    const std::string text = ":0400000001020304F2\n:02001000AABB89\n:00000001FF\n";
    Firmware firmware;
    ASSERT_EQ(firmware.loadHexText(text.c_str()), LoadResult::Loaded);
    ASSERT_EQ(firmware.count(), 2);
    RunFacts::Notes notes;
    notes.firmware("f.hex", firmware);
    ASSERT_TRUE(notes.facts().firmware);
    EXPECT_EQ(notes.facts().firmware->bytes, 6);
    EXPECT_EQ(notes.facts().firmware->segments, 2);
}
