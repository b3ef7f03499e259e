// Renaming in place with Windows paths, on a file system that ignores
// letter case.
#include "Ground/Rename.h"

#include "WinTempDir.h"

#include <gtest/gtest.h>

namespace {

// Runs renameFile on real files and checks three things: the outcome it returns, the names left in
// the directory and the content under the final name. The listing shows what the outcome alone
// cannot, such as an old name left behind or a second file. Each test works in its own temporary
// directory.
TEST(RenameWin32, TakesTheFormsOfAWindowsPath)
{
    WinTempDir dir;
    ASSERT_FALSE(dir.name().empty());
    // The drive letter with backslashes (the temporary directory's own
    // form), forward slashes, the extended-length form, non-ASCII names.
    struct Case {
        std::string from;
        std::string to;
        std::string listing;
    };
    const std::string forward = [&] {
        std::string name = dir.name();
        std::replace(name.begin(), name.end(), '\\', '/');
        return name;
    }();
    // The rows form a chain and their order matters: one file goes from a.hex through b, c, d and
    // a non-ASCII name to e.hex, each row starting from the name the last one left.
    const Case cases[] = {
        {dir.file("a.hex"), dir.file("b.hex"), "b.hex"},
        {forward + "/b.hex", forward + "/c.hex", "c.hex"},
        {"\\\\?\\" + dir.file("c.hex"), "\\\\?\\" + dir.file("d.hex"), "d.hex"},
        {dir.file("d.hex"), dir.file("\xC3\x84rger \xE2\x82\xAC.hex"), "\xC3\x84rger \xE2\x82\xAC.hex"},
        {dir.file("\xC3\x84rger \xE2\x82\xAC.hex"), dir.file("e.hex"), "e.hex"},
    };
    ASSERT_TRUE(WinTempDir::write(dir.file("a.hex"), "firmware"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        EXPECT_EQ(renameFile(c.from, c.to), RenameOutcome::Renamed);
        EXPECT_EQ(dir.listing(), c.listing);
    }
    EXPECT_EQ(WinTempDir::read(dir.file("e.hex")), "firmware");
}

TEST(RenameWin32, ReplacesAFileOfTheNewName)
{
    WinTempDir dir;
    ASSERT_TRUE(WinTempDir::write(dir.file("copy.hex"), "fresh"));
    ASSERT_TRUE(WinTempDir::write(dir.file("A90170_V10_B90060.hex"), "stale"));
    // The different contents tell which file survived: the moved one must take the place of the
    // old one.
    EXPECT_EQ(renameFile(dir.file("copy.hex"), dir.file("A90170_V10_B90060.hex")), RenameOutcome::Renamed);
    EXPECT_EQ(dir.listing(), "A90170_V10_B90060.hex");
    EXPECT_EQ(WinTempDir::read(dir.file("A90170_V10_B90060.hex")), "fresh");
}

TEST(RenameWin32, ANameThatDiffersInLetterCaseAloneNeverLosesTheFile)
{
    WinTempDir dir;
    ASSERT_TRUE(WinTempDir::write(dir.file("A90170_V10_B90060.HEX"), "firmware"));
    const RenameOutcome outcome = renameFile(dir.file("A90170_V10_B90060.HEX"), dir.file("A90170_V10_B90060.hex"));
    // NTFS changes the stored letter case; Wine on a case-sensitive Linux
    // file system may keep the stored name. Either way the one file is there.
    EXPECT_NE(outcome, RenameOutcome::Failed);
    // When the outcome is not Renamed, the stored name must be unchanged, so the outcome has to
    // agree with the directory.
    if (outcome == RenameOutcome::Renamed)
        EXPECT_EQ(dir.listing(), "A90170_V10_B90060.hex");
    else
        EXPECT_EQ(dir.listing(), "A90170_V10_B90060.HEX");
    EXPECT_EQ(WinTempDir::read(dir.file("A90170_V10_B90060.hex")), "firmware");
}

TEST(RenameWin32, TwoHardLinksOfOneFileAreLeftAlone)
{
    WinTempDir dir;
    ASSERT_TRUE(WinTempDir::write(dir.file("a.hex"), "firmware"));
    ASSERT_TRUE(::CreateHardLinkW(wideOf(dir.file("b.hex")).c_str(), wideOf(dir.file("a.hex")).c_str(), nullptr));
    // Both names already lead to the same file, so nothing is moved and neither name may vanish.
    EXPECT_EQ(renameFile(dir.file("a.hex"), dir.file("b.hex")), RenameOutcome::AlreadyNamed);
    EXPECT_EQ(dir.listing(), "a.hex b.hex");
    EXPECT_EQ(WinTempDir::read(dir.file("b.hex")), "firmware");
}

TEST(RenameWin32, AMissingFileFails)
{
    WinTempDir dir;
    EXPECT_EQ(renameFile(dir.file("none.hex"), dir.file("b.hex")), RenameOutcome::Failed);
    // A failed rename must not leave an empty file under the new name either.
    EXPECT_EQ(dir.listing(), "");
}

}  // namespace
