// The rename command, run as the real program: the file gets the name of
// its type code in its own directory, and stays where it is on any refusal.
#include "Support/Listing.h"
#include "Support/ExpectRun.h"
#include "Support/HexFixture.h"
#include "Support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

using namespace hexfixture;
namespace fs = std::filesystem;

namespace {

const std::string Fw = hexText({{0x100, concat({counting(20), marked(PlateA90170), counting(30)})}});
const std::string TypeName = "A90170_V10_B90060.hex";

}  // namespace

struct RenameCase {
    const char* name;
    std::string given;    // the path typed, relative to the working directory
    std::string renamed;  // where the file must end up
};

void PrintTo(const RenameCase& row, std::ostream* out)
{
    *out << row.name;
}

class RenameTarget : public testing::TestWithParam<RenameCase> {};

TEST_P(RenameTarget, MovesTheFileToItsTypeCodeNameInItsDirectory)
{
    const RenameCase& row = GetParam();
    TempDir dir;
    fs::create_directories(dir.file("fw/sub"));
    dir.write(row.given, Fw);
    expectRun({"rename", row.given}, "", 0, 30, dir.path());
    EXPECT_EQ(readFile(dir.file(row.renamed)), Fw);
    if (row.given != row.renamed) {
        EXPECT_FALSE(fs::exists(dir.file(row.given)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    CmdRename, RenameTarget,
    testing::Values(RenameCase{"KeepsTheDirectory", "fw/Firmware.hex", "fw/" + TypeName},
                    RenameCase{"NestedDirectory", "fw/sub/x.hex", "fw/sub/" + TypeName},
                    RenameCase{"NoDirectory", "Firmware.hex", TypeName},
                    RenameCase{"DotSlash", "./Firmware.hex", "./" + TypeName},
                    // Letter case counts: the upper-case suffix is not the name.
                    RenameCase{"UpperCaseSuffix", "fw/A90170_V10_B90060.HEX", "fw/" + TypeName},
                    RenameCase{"AlreadyNamed", "fw/" + TypeName, "fw/" + TypeName},
                    // On this system a backslash is part of a file name, so the new
                    // name keeps the backslashed "directory" in front of it.
                    RenameCase{"BackslashPath", "fw\\sub\\Firmware.hex", "fw\\sub\\" + TypeName}),
    [](const testing::TestParamInfo<RenameCase>& info) { return std::string(info.param.name); });

TEST(CmdRename, AnExistingFileOfTheNewNameIsReplaced)
{
    TempDir dir;
    const std::string old = dir.write("Firmware.hex", Fw);
    dir.write(TypeName, "an older copy\n");
    expectRun({"ren", old}, "", 0);
    EXPECT_EQ(readFile(dir.file(TypeName)), Fw);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{TypeName});
}

TEST(CmdRename, ARefusedRenameKeepsTheOldName)
{
    TempDir dir;
    const std::string old = dir.write("Firmware.hex", Fw);
    // A non-empty directory of the new name cannot be replaced by a file.
    fs::create_directories(dir.file(TypeName + "/inside"));
    expectRun({"rename", old}, "durevu: Renaming file failed.\n", 1);
    EXPECT_EQ(readFile(old), Fw);
}

TEST(CmdRename, FirmwareWithoutOneUniquePlateKeepsItsName)
{
    TempDir dir;
    const std::string anonymous = dir.write("anonymous.hex", hexText({{0, counting(100)}}));
    expectRun({"rename", anonymous}, "durevu: No type plate found in binary.\n", 1);
    const std::string twice =
        dir.write("twice.hex", hexText({{0, marked(PlateA90170)}, {0x1000, marked({0xA0, 0, 0x12, 0x11, 0xB9, 0, 0x60})}}));
    expectRun({"rename", twice},
              "durevu: Ambigious type plates found in binary:\n"
              "1: A90170 V1.0 B90060\n"
              "2: A00012 V1.1 B90060\n",
              1);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"anonymous.hex", "twice.hex"}));
}

TEST(CmdRename, LoaderFailuresAndParameterErrorsTouchNothing)
{
    TempDir dir;
    const std::string missing = dir.file("missing.hex");
    expectRun({"rename", missing}, "durevu: File open failure: \"" + missing + "\".\n", 1);
    const std::string bad = dir.write("bad.hex", ":0100000001FF\n");
    expectRun({"rename", bad}, "durevu: HEX text format failure.\n", 1);
    expectRun({"Rename"}, "durevu Rename  ...? : <filename> missing.\n", 1);
    const std::string good = dir.write("good.hex", Fw);
    expectRun({"rename", good, "now"}, "durevu: Unexpected parameter: \"now\".\n", 1);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"bad.hex", "good.hex"}));
}

// Two names that lead to one file: the file already carries its name, and
// nothing changes. A link moved onto the file it leads to would replace the
// firmware with a link to itself.
TEST(CmdRename, TwoNamesOfOneFileStayAsTheyAre)
{
    struct Case {
        const char* name;
        void (*make)(const TempDir& dir);  // leaves "given" (the typed name) and TypeName
        const char* given;
    };
    const std::vector<Case> cases = {
        {"GivenNameLinksToTheNamedFile",
         [](const TempDir& dir) {
             dir.write(TypeName, Fw);
             fs::create_symlink(TypeName, dir.file("current.hex"));
         },
         "current.hex"},
        {"GivenNameLinksAbsolutelyToTheNamedFile",
         [](const TempDir& dir) {
             dir.write(TypeName, Fw);
             fs::create_symlink(dir.file(TypeName), dir.file("current.hex"));
         },
         "current.hex"},
        {"NewNameLinksToTheGivenFile",
         [](const TempDir& dir) {
             dir.write("current.hex", Fw);
             fs::create_symlink("current.hex", dir.file(TypeName));
         },
         "current.hex"},
        {"HardLinks",
         [](const TempDir& dir) {
             dir.write(TypeName, Fw);
             fs::create_hard_link(dir.file(TypeName), dir.file("current.hex"));
         },
         "current.hex"},
    };
    auto kindOf = [](const std::string& path) {
        const fs::file_status status = fs::symlink_status(path);
        return fs::is_symlink(status) ? "link" : fs::is_regular_file(status) ? "file" : "other";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.make(dir);
        const std::string given = dir.file(c.given);
        const std::string named = dir.file(TypeName);
        const std::string givenKind = kindOf(given);
        const std::string namedKind = kindOf(named);
        expectRun({"rename", given}, "", 0);
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{TypeName, c.given}));
        EXPECT_EQ(kindOf(given), givenKind);
        EXPECT_EQ(kindOf(named), namedKind);
        EXPECT_EQ(readFile(named), Fw);
        EXPECT_EQ(readFile(given), Fw);
    }
}

// A link from another directory is renamed itself, in its own directory;
// the file it leads to keeps its name, and a different file of the new name
// beside the link is replaced as always.
TEST(CmdRename, LinkToAFileElsewhereIsRenamedInItsOwnDirectory)
{
    for (const bool occupied : {false, true}) {
        SCOPED_TRACE(occupied ? "new name taken by another file" : "new name free");
        TempDir dir;
        fs::create_directories(dir.file("store"));
        fs::create_directories(dir.file("fw"));
        dir.write("store/" + TypeName, Fw);
        fs::create_symlink("../store/" + TypeName, dir.file("fw/current.hex"));
        if (occupied)
            dir.write("fw/" + TypeName, "an older copy\n");
        expectRun({"rename", dir.file("fw/current.hex")}, "", 0);
        EXPECT_EQ(namesIn(dir.file("fw")), std::vector<std::string>{TypeName});
        EXPECT_TRUE(fs::is_symlink(dir.file("fw/" + TypeName)));
        EXPECT_EQ(readFile(dir.file("fw/" + TypeName)), Fw);
        EXPECT_EQ(namesIn(dir.file("store")), std::vector<std::string>{TypeName});
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("store/" + TypeName))));
    }
}
