// info, rename and upload on the files that everyday work and the file
// system hand them at the edges: a file with nothing (readable) in it, no
// regular file, no file at all. Each runs as the real program, upload
// against the simulator, and each case pins the whole output.
#include "Support/Listing.h"
#include "Support/CmdTestBus.h"
#include "Support/FilledFifo.h"
#include "Support/HexFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>


using namespace hexfixture;
using cmdtest::Bus;
namespace fs = std::filesystem;

namespace {

// A firmware newer than the one 26.7 of the test bus runs: one segment.
const Bytes V11 = {0xA9, 0x01, 0x70, 0x11, 0xB9, 0x00, 0x60};
const std::string Fw = hexText({{0, marked(V11)}});

enum class Command { Info, Rename, Upload };

std::string commandWord(Command command)
{
    return command == Command::Info ? "info" : command == Command::Rename ? "rename" : "upload";
}

void PrintTo(Command command, std::ostream* out)
{
    *out << commandWord(command);
}

const std::string NoPlate = "durevu: No type plate found in binary.\n";

std::string openFailure(const std::string& word)
{
    return "durevu: File open failure: \"" + word + "\".\n";
}

std::string emptyFirmware(const std::string& word)
{
    return "durevu: Empty Firmware given in \"" + word + "\".\n";
}

}  // namespace

// What stands under the name before the command runs.
enum class Made { File, Directory, Pipe, LinkToItself, Nothing };

struct EdgeFile {
    const char* name;
    Made made;
    std::string content;  // of a File
    std::string word;     // the file name as typed, in the test's directory
    std::string info;     // the output of each command
    std::string rename;
    std::string upload;
    int status;           // the same for all three
    bool loads;           // upload gets as far as the bus
};

void PrintTo(const EdgeFile& row, std::ostream* out)
{
    *out << row.name;
}

class FirmwareFileEdges : public testing::TestWithParam<std::tuple<EdgeFile, Command>> {};

TEST_P(FirmwareFileEdges, EachCommandGivesTheLoadersAnswer)
{
    const auto& [row, command] = GetParam();
    TempDir dir;
    std::unique_ptr<FilledFifo> pipe;
    switch (row.made) {
    case Made::File:
        dir.write(row.word, row.content);
        break;
    case Made::Directory:
        fs::create_directory(dir.file(row.word));
        break;
    case Made::Pipe:
        // Serves Fw once, as the writer of a pipe that has come and gone.
        pipe = std::make_unique<FilledFifo>(dir.file(row.word), Fw);
        ASSERT_TRUE(pipe->ready());
        break;
    case Made::LinkToItself:
        fs::create_symlink(row.word, dir.file(row.word));
        break;
    case Made::Nothing:
        break;
    }
    const std::vector<std::string> before = namesIn(dir.path());

    if (command == Command::Info) {
        expectRun({commandWord(command), row.word}, row.info, row.status, 30, dir.path());
    } else if (command == Command::Rename) {
        expectRun({commandWord(command), row.word}, row.rename, row.status, 30, dir.path());
        if (row.status == 0) {
            // The pipe itself now carries the type-code name.
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"A90170_V11_B90060.hex"});
        } else {
            EXPECT_EQ(namesIn(dir.path()), before);
        }
    } else {
        Bus bus;
        ASSERT_TRUE(bus.start(cmdtest::BaseBus)) << bus.error();
        expectRun({commandWord(command), row.word, bus.tcp(), "26.7"}, row.upload, row.status, 30, dir.path());
        EXPECT_EQ(!bus.log().empty(), row.loads) << "a file that does not load must not reach the bus";
        std::map<int, std::uint8_t> uploaded;
        if (row.status == 0) {
            const Bytes image = marked(V11);
            for (std::size_t i = 0; i < image.size(); ++i)
                uploaded[static_cast<int>(i)] = image[i];
        }
        EXPECT_TRUE(bus.simulator().device({26, 7})->flash == uploaded);
    }
}

const std::string PipeInfo = "\n"
                             "   File name ............: pipe.hex\n"
                             "   Binary size ..........: 14 bytes\n"
                             "   Coverage .............: 14 bytes (100%)\n"
                             "   Address range ........: 0000h .. 000Dh\n"
                             "   Pex application ......: A90170, V1.1\n"
                             "   Pex board target .....: B90060\n"
                             "   Firmware type code ...: A90170_V11_B90060\n";
const std::string PipeUpload = "026.007: Enter program loader.\n"
                               "026.007: Start upload.\n"
                               "Write 000000h:14 ... done 100%.\n"
                               "026.007: Upload completed.\n"
                               "026.007: Start application.\n"
                               "026.007: Programming device successful.\n";

INSTANTIATE_TEST_SUITE_P(
    CmdFirmwareFiles, FirmwareFileEdges,
    testing::Combine(
        testing::Values(
            // Nothing to load is an empty firmware, as a file of only the end record is.
            EdgeFile{"ZeroBytes", Made::File, "", "zero.hex", NoPlate, NoPlate, emptyFirmware("zero.hex"), 1, true},
            EdgeFile{"OnlyBlanksAndLineEnds", Made::File, " \t\r\n\r\n  \n\n\t ", "blanks.hex", NoPlate, NoPlate,
                     emptyFirmware("blanks.hex"), 1, true},
            // A NUL ends the text: here before anything.
            EdgeFile{"OneNulByte", Made::File, std::string(1, '\0'), "nul.hex", NoPlate, NoPlate,
                     emptyFirmware("nul.hex"), 1, true},
            EdgeFile{"DevNull", Made::Nothing, "", "/dev/null", NoPlate, NoPlate, emptyFirmware("/dev/null"), 1, true},
            // It opens, but reading it fails.
            EdgeFile{"Directory", Made::Directory, "", "dir.hex", openFailure("dir.hex"), openFailure("dir.hex"),
                     openFailure("dir.hex"), 1, false},
            // Loads like the file it delivers; rename renames the pipe.
            EdgeFile{"NamedPipe", Made::Pipe, "", "pipe.hex", PipeInfo, "", PipeUpload, 0, true},
            EdgeFile{"SymbolicLinkToItself", Made::LinkToItself, "", "loop.hex", openFailure("loop.hex"),
                     openFailure("loop.hex"), openFailure("loop.hex"), 1, false},
            EdgeFile{"MissingName", Made::Nothing, "", "missing.hex", openFailure("missing.hex"),
                     openFailure("missing.hex"), openFailure("missing.hex"), 1, false},
            EdgeFile{"EmptyName", Made::Nothing, "", "", openFailure(""), openFailure(""), openFailure(""), 1, false}),
        testing::Values(Command::Info, Command::Rename, Command::Upload)),
    [](const testing::TestParamInfo<std::tuple<EdgeFile, Command>>& info) {
        std::string word = commandWord(std::get<1>(info.param));
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
        return std::string(std::get<0>(info.param).name) + word;
    });
