// The rename command, run as the real program: the file gets the name of
// its type code in its own directory, and stays where it is on any refusal.
#include "Support/Listing.h"
#include "Support/ExpectRun.h"
#include "HexFixture.h"
#include "Support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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
