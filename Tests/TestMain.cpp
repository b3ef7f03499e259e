// The program's front door, run as a real process: dispatch by name and
// alias, the missing and unknown command lines, help and version.
#include "Support/ExpectRun.h"
#include "Support/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string HelpText = readFile(DUREVU_TEST_DATA "/help.txt");
const std::string VersionText = readFile(DUREVU_TEST_DATA "/version.txt");

// The fixtures hold the whole output; the check adds the entry point's
// closing empty line itself.
std::string withoutClosingLine(const std::string& text)
{
    return text.empty() ? text : text.substr(0, text.size() - 1);
}

TEST(Main, FixturesAreThere)
{
    ASSERT_FALSE(HelpText.empty());
    ASSERT_FALSE(VersionText.empty());
}

TEST(Main, NoCommandPrintsTheSingleMissingCommandLine)
{
    ProcessResult run = runDurevu({}, 20);
    EXPECT_EQ(run.out, "durevu ...? : Missing command (Use durevu help).\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
}

TEST(Main, UnknownWordsAreEchoedAsTyped)
{
    struct Case {
        std::string word;
        std::string echoed;
    };
    const std::vector<Case> cases = {
        {"gate", "gate"},          // no prefix matching
        {"versions", "versions"},  // nor extension
        {"GATE", "GATE"},          // upper case kept in the message
        {"", ""},                  // the empty word
        {"Help me", "Help me"},    // embedded blank is part of the word
        {"\xC3\xA4pp", "\xC3\xA4pp"},  // bytes above 7Fh pass unchanged
        {"--h", "--h"},            // the short and long forms do not mix
        {"---help", "---help"},
        {"--ver", "--ver"},
        {"-Vv", "-Vv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        expectRun({c.word}, "durevu: Unknown command \"" + c.echoed + "\".\n", 1);
    }
}

TEST(Main, UnknownWordIsReportedBeforeAnyParameterIsLookedAt)
{
    expectRun({"frobnicate", "COM4", "1.1"}, "durevu: Unknown command \"frobnicate\".\n", 1);
}

TEST(Main, OverlongUnknownWordIsEchoedWhole)
{
    const std::string word(100000, 'x');
    expectRun({word}, "durevu: Unknown command \"" + word + "\".\n", 1);
}

TEST(Main, EveryHelpWordInAnyCasePrintsTheUsage)
{
    for (const char* word : {"help", "?", "-help", "-?", "--help", "-h", "HELP", "Help", "-HeLp", "--HELP", "-H"}) {
        SCOPED_TRACE(word);
        expectRun({word}, withoutClosingLine(HelpText), 0);
    }
}

TEST(Main, EveryVersionWordInAnyCasePrintsTheBanner)
{
    for (const char* word : {"version", "ver", "-version", "-ver", "--version", "-V", "VERSION", "-VER", "-Version",
                             "Ver", "--Version", "-v"}) {
        SCOPED_TRACE(word);
        expectRun({word}, withoutClosingLine(VersionText), 0);
    }
}

TEST(Main, SurplusWordAfterHelpOrVersionIsTheWholeOutput)
{
    expectRun({"help", "read"}, "durevu: Unexpected parameter: \"read\".\n", 1);
    expectRun({"version", "1"}, "durevu: Unexpected parameter: \"1\".\n", 1);
    // The last word is named, whichever surplus word came first.
    expectRun({"-?", "a", "b"}, "durevu: Unexpected parameter: \"b\".\n", 1);
    expectRun({"ver", ""}, "durevu: Unexpected parameter: \"\".\n", 1);
    expectRun({"--help", "-V"}, "durevu: Unexpected parameter: \"-V\".\n", 1);
    expectRun({"-V", "--help"}, "durevu: Unexpected parameter: \"--help\".\n", 1);
}

// Each alias must reach its own handler: a missing parameter diagnostic
// echoes the command word as typed, which tells the handlers apart.
TEST(Main, EveryBusAndFirmwareAliasReachesItsHandler)
{
    struct Case {
        std::string word;
        std::string missing;
    };
    const std::vector<Case> cases = {
        {"gateway", "<interface>"}, {"GW", "<interface>"}, {"Gateway", "<interface>"},
        {"scan", "<interface>"}, {"scn", "<interface>"},
        {"typeplate", "<interface>"}, {"tp", "<interface>"},
        {"read", "<interface>"}, {"r", "<interface>"},
        {"write", "<interface>"}, {"w", "<interface>"},
        {"application", "<interface>"}, {"app", "<interface>"},
        {"programloader", "<interface>"}, {"pgm", "<interface>"},
        {"address", "<interface>"}, {"adr", "<interface>"},
        {"info", "<filename>"}, {"inf", "<filename>"},
        {"rename", "<filename>"}, {"ren", "<filename>"},
        {"upload", "<filename>"}, {"UPL", "<filename>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        expectRun({c.word}, "durevu " + c.word + "  ...? : " + c.missing + " missing.\n", 1);
    }
}

}  // namespace
