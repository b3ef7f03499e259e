// The record reader's walk over JSON text, held to the JSON library: a
// line is a record for both or for neither. Fuzz/FuzzRecordScan.cpp does
// the same on arbitrary bytes; these are the cases that name the rules.
#include "Report/JsonScanner.h"
#include "Report/RecordReader.h"

#include "Support/Process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace JsonScan;

namespace {

struct Case {
    std::string text;
    bool value;  // the whole text is one JSON value
};

void expectAlike(const Case& c)
{
    SCOPED_TRACE("\"" + c.text.substr(0, 80) + "\"");
    EXPECT_EQ(nlohmann::json::accept(c.text), c.value) << "the library";
    EXPECT_EQ(isValue(c.text), c.value) << "the scanner";
}

}  // namespace

TEST(JsonScanner, TakesTheNumbersTheLibraryTakes)
{
    const Case cases[] = {
        {"0", true},       {"-0", true},      {"12", true},      {"-12.50", true},   {"1e5", true},
        {"1E+5", true},    {"2.5e-3", true},  {"1e400", false},  {"-1e400", false},  {"1e-400", true},
        {"+1", false},     {"e", false},      {"1.2.3", false},  {"01", false},      {"-", false},
        {"1.", false},     {".5", false},     {"1e", false},     {"1e+", false},     {"--1", false},
        {"1-2", false},    {"0x10", false},   {"Infinity", false}, {"NaN", false},
        {std::string(308, '9'), true},        // just below a double's limit
        {std::string(309, '9'), false},       // beyond it
        {"18446744073709551616", true},       // beyond 64 bits: read as a double
    };
    for (const Case& c : cases)
        expectAlike(c);
}

TEST(JsonScanner, TakesTheStringsTheLibraryTakes)
{
    const Case cases[] = {
        {R"("plain")", true},
        {R"("\" \\ \/ \b \f \n \r \t")", true},
        {R"("\a")", false},
        {R"("\u00e9 \u20AC")", true},
        {R"("\u00g9")", false},
        {R"("\u12")", false},
        {R"("\ud83d\ude00")", true},       // a surrogate pair
        {R"("\ud83d")", false},            // its first half alone
        {R"("\ud83d\u0041")", false},      // followed by no second half
        {R"("\ude00")", false},            // the second half alone
        {R"("\u0000")", true},
        {"\"B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x98\x80\"", true},
        {"\"\x7F\"", true},
        {"\"tab\there\"", false},          // a control character as it is
        {"\"\xFF\"", false},
        {"\"\xC3\"", false},               // a sequence cut off
        {"\"\xC0\xAF\"", false},           // overlong
        {"\"\xE0\x9F\xBF\"", false},       // overlong, three bytes
        {"\"\xED\xA0\x80\"", false},       // a surrogate as UTF-8
        {"\"\xF4\x90\x80\x80\"", false},   // above U+10FFFF
        {"\"\xF0\x8F\xBF\xBF\"", false},   // overlong, four bytes
        {"\"\x80\"", false},               // a lone continuation byte
        {"\"open", false},
    };
    for (const Case& c : cases)
        expectAlike(c);
}

TEST(JsonScanner, TakesTheStructuresTheLibraryTakes)
{
    const Case cases[] = {
        {R"({"a":1,"b":[true,false,null,{}],"c":{"d":[]}})", true},
        {" \t\r\n{ \"a\" : 1 } \n", true},
        {"\xEF\xBB\xBF{\"a\":1}", true},   // a byte order mark at the start
        {"\xEF\xBB{\"a\":1}", false},
        {"{\"a\":1}\xEF\xBB\xBF", false},
        {R"({"a" 1})", false},             // a member without its colon
        {R"({"a"11})", false},
        {R"({"a"::1})", false},
        {R"({"a":1,})", false},
        {R"({,"a":1})", false},
        {R"({"a":1 "b":2})", false},
        {R"({1:1})", false},
        {R"([1,])", false},
        {R"([1 2])", false},
        {R"({"a":[1})", false},
        {R"({"a":1}})", false},
        {R"({"a":1} x)", false},
        {"{\"a\":1}\v", false},            // no JSON space
        {std::string("{\"a\":1}\0 trailing", 16), true},  // a NUL ends the text for the library
        {std::string("{\"a\":1\0}", 8), false},
        {std::string("{\"a\":\"x\0\"}", 10), false},
        {std::string("\0{}", 3), false},
        {"tru", false},
        {"nul", false},
        {"", false},
        {std::string(32, '[') + std::string(32, ']'), true},
        {std::string(100000, '[') + std::string(99999, ']'), false},
    };
    for (const Case& c : cases)
        expectAlike(c);
}

// Deeper nesting than any record has is no record, though the library
// reads it; walked without recursion, a line of brackets alone costs no
// stack.
TEST(JsonScanner, NestingDeeperThanAnyRecordIsNoRecord)
{
    const std::string head = R"({"time":"2026-12-17T16:34:11.185Z","outcome":"ok","args":)";
    DayRun run;
    for (std::size_t depth : {std::size_t{1}, std::size_t{31}, MaxDepth, MaxDepth + 1, std::size_t{100000}}) {
        const std::string line = head + std::string(depth, '[') + std::string(depth, ']') + "}";
        EXPECT_TRUE(nlohmann::json::accept(line)) << depth;
        EXPECT_EQ(readDayRun(line, run), depth <= MaxDepth) << depth;
        const std::string nonEmpty = head + std::string(depth, '[') + "1" + std::string(depth, ']') + "}";
        EXPECT_EQ(readDayRun(nonEmpty, run), depth < MaxDepth) << depth;
    }
    EXPECT_TRUE(isValue(std::string(MaxDepth, '[') + std::string(MaxDepth, ']')));
    EXPECT_FALSE(isValue(std::string(MaxDepth + 1, '[') + std::string(MaxDepth + 1, ']')));
}

// The walk that hands out members refuses what the whole walk refuses; a
// member without its colon first of all.
TEST(JsonScanner, HandsOutMembersOnlyOfAWellFormedObject)
{
    struct Walk {
        std::string text;
        bool read;
        std::vector<std::string> keys;
    };
    const Walk walks[] = {
        {R"({"a":1, "b" : [2,3] ,"c":{"d":4}})", true, {"a", "b", "c"}},
        {R"({})", true, {}},
        {R"({"a"11})", false, {}},
        {R"({"a":1,"b"22})", false, {"a"}},
        {R"({"a":1,"b":2)", false, {"a", "b"}},
        {R"({"a":1,"b":+2})", false, {"a"}},
        {R"([1])", false, {}},
    };
    for (const Walk& w : walks) {
        std::vector<std::string> keys;
        const bool read = forEachMember(w.text, [&](std::string_view key, std::string_view) {
            keys.emplace_back(key);
            return true;
        });
        EXPECT_EQ(read, w.read) << w.text;
        EXPECT_EQ(keys, w.keys) << w.text;
    }
}

TEST(JsonScanner, ARecordWithAMemberWithoutItsColonIsNoRecord)
{
    const std::string head = R"({"time":"2026-12-17T16:34:11.185Z","outcome":"ok")";
    DayRun run;
    EXPECT_TRUE(readDayRun(head + "}", run));
    for (const char* tail : {R"(,"status"0})", R"(,"x"11})", R"(,"status" 0})", R"(,"x":1e999})",
                             ",\"host\":\"\xC0\xAF\"}", R"(,"seconds":1.2.3})"}) {
        EXPECT_FALSE(readDayRun(head + tail, run)) << tail;
        EXPECT_FALSE(readDayRun(head + tail, run, RecordDepth::Time)) << tail;
    }
}

// A line beyond the limit is handed out empty, marked, with its place;
// the lines around it are read as ever.
TEST(RecordLines, PassesOverALineLongerThanTheLimit)
{
    const std::string record = R"({"time":"2026-12-17T16:34:11.185Z","outcome":"ok"})";
    const std::string atLimit = std::string(RecordLines::MaxLine, ' ');
    const std::string beyond = record + std::string(RecordLines::MaxLine, ' ');
    struct Line {
        std::string text;
        bool overlong;
    };
    const std::vector<Line> lines = {{record, false}, {beyond, true}, {atLimit, false}, {record, false},
                                     {beyond, true}};
    TempDir dir;
    std::string file;
    for (const Line& line : lines)
        file += line.text + "\n";
    file.pop_back();  // the last line without its line end
    RecordLines reader;
    ASSERT_TRUE(reader.open(dir.write("runs.jsonl", file)));
    std::uint64_t expectedOffset = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string_view line;
        std::uint64_t offset = 0;
        std::size_t number = 0;
        ASSERT_TRUE(reader.next(line, offset, number)) << k;
        EXPECT_EQ(number, k + 1);
        EXPECT_EQ(offset, expectedOffset) << k;
        EXPECT_EQ(reader.overlong(), lines[k].overlong) << k;
        EXPECT_EQ(line.size(), lines[k].overlong ? 0 : lines[k].text.size()) << k;
        if (!lines[k].overlong) {
            EXPECT_TRUE(line == lines[k].text) << k;
        }
        expectedOffset += lines[k].text.size() + 1;
    }
    std::string_view line;
    std::uint64_t offset = 0;
    std::size_t number = 0;
    EXPECT_FALSE(reader.next(line, offset, number));
    EXPECT_FALSE(reader.failed());
}
