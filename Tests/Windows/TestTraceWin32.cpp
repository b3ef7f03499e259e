// The trace file through Windows's calls: a UTF-8 name, appended to, LF line
// ends, the process id of Windows.
#include "Ground/Trace.h"

#include "WinTempDir.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// Checks the trace file against real Windows files in a fresh directory. One test puts a line in
// the file first, then starts, records and stops a trace, and matches the whole text; the other
// starts a trace on an impossible path.
TEST(TraceWin32, AppendsLinesWithLineFeedsToAFileOfAnyName)
{
    WinTempDir dir;
    const std::string file = dir.file("trace \xC3\xB6.txt");
    ASSERT_TRUE(WinTempDir::write(file, "earlier\n"));
    ASSERT_TRUE(Trace::start(file, "durevu", "1.2", {"read", "com4"}));
    Trace::event("open COM4");
    Trace::stop();
    const std::string text = WinTempDir::read(file);
    const std::regex expected("earlier\n# durevu 1\\.2 \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ pid "
                              + std::to_string(::GetCurrentProcessId())
                              + ": durevu read com4\n\\d+\\.\\d{3} open COM4\n");
    // regex_match must cover the whole text, so a carriage return or an extra line fails.
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(TraceWin32, AFileThatCannotBeOpenedRecordsNothing)
{
    WinTempDir dir;
    EXPECT_FALSE(Trace::start(dir.file("missing\\trace.txt"), "durevu", "1.2", {}));
    EXPECT_FALSE(Trace::active());
    EXPECT_EQ(dir.listing(), "");
}

}  // namespace
