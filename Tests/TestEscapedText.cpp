// printEscaped: control characters from a device become visible \xNN text,
// every other byte passes unchanged.
#include "Ground/EscapedText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PrintEscaped, ControlCharactersBecomeUpperCaseHexAndAllOtherBytesPass)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"Kitchen", "Kitchen"},
        {"Line1\n026.099: A90170", "Line1\\x0A026.099: A90170"},
        {"a\rb", "a\\x0Db"},
        {"Red\tOK", "Red\\x09OK"},
        {"\x1B[31mRed", "\\x1B[31mRed"},
        {"del\x7F", "del\\x7F"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x01\x1F", "\\x01\\x1F"},
        // Printable ASCII at both ends of its range, the backslash included.
        {" ~\\", " ~\\"},
        // UTF-8 and the bytes 80h to FFh, also when they do not form UTF-8.
        {"B\xC3\xBCro 2 OG", "B\xC3\xBCro 2 OG"},
        {"\x80\x9B\xA0\xFF", "\x80\x9B\xA0\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(printEscaped(c.bytes), c.text);
    }
}

// The record of the wire must read back byte for byte, so its backslash is
// escaped as well; everything else is as printEscaped writes it.
TEST(PrintRecorded, BackslashIsEscapedTooSoTheRecordReadsBack)
{
    EXPECT_EQ(printRecorded("\\x41"), "\\x5Cx41");
    EXPECT_EQ(printRecorded("C1\r\n\\"), "C1\\x0D\\x0A\\x5C");
    EXPECT_EQ(printRecorded("B\xC3\xBCro ~"), "B\xC3\xBCro ~");
}

}  // namespace
