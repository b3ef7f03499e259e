// The program's layers hold only while every include reaches downward: a
// byte link that includes a frame, or firmware loading that includes a
// link, compiles today and tangles the tree tomorrow. The folders below
// Src/ and what each may include, as their CMake libraries link them.
#include "Support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What each folder may include besides itself. Firmware, Params and
// Formats stand side by side on the value types and know nothing of each
// other or of the links; the report command's reading and page know only
// the ground; the commands use everything below them, and the record of a
// run everything up to the commands.
const std::map<std::string, std::set<std::string>> Below = {
    {"Ground", {}},
    {"Links", {"Ground"}},
    {"Values", {"Ground"}},
    {"RavUze", {"Ground", "Links", "Values"}},
    {"Firmware", {"Ground", "Values"}},
    {"Params", {"Ground", "Values"}},
    {"Formats", {"Ground", "Values"}},
    {"Report", {"Ground"}},
    {"Commands", {"Ground", "Links", "Values", "RavUze", "Firmware", "Params", "Formats", "Report"}},
    {"RunRecord", {"Ground", "Links", "Values", "RavUze", "Firmware", "Params", "Formats", "Report", "Commands"}},
};

// The includes in a source text that a file of folder must not have, one
// "line N: path" each: a quoted include names the folder it reaches into
// ("Links/TcpPort.h"), and that folder is this one or lies below it. An
// include that names no folder of ours hides where it reaches, so it is
// refused too. The program's files at the top (folder "") may include
// anything that names a folder, and each other.
std::vector<std::string> includesAbove(const std::string& folder, const std::string& text)
{
    static const std::regex quoted(R"(^\s*#\s*include\s*"([^"]*)\")");
    std::vector<std::string> wrong;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        std::smatch match;
        if (!std::regex_search(line, match, quoted))
            continue;
        const std::string path = match[1];
        const std::string target = path.substr(0, path.find('/'));
        const bool known = path.find('/') != std::string::npos && Below.count(target) != 0;
        // The program's own files at the top (Main.h) name no folder either.
        const bool topBeside = folder.empty() && path.find('/') == std::string::npos;
        const bool allowed =
            topBeside || (known && (folder.empty() || target == folder || Below.at(folder).count(target) != 0));
        if (!allowed)
            wrong.push_back("line " + std::to_string(number) + ": " + path);
    }
    return wrong;
}

TEST(Layers, IncludesAreCheckedAgainstTheFolderOfTheFile)
{
    struct Case {
        std::string folder;
        std::string text;
        std::vector<std::string> wrong;
    };
    const Case cases[] = {
        {"Links", "#include \"Ground/Ground.h\"\n#include \"Links/IODevice.h\"\n#include <string>\n", {}},
        {"Links", "// a note\n#include \"RavUze/Frame.h\"\n", {"line 2: RavUze/Frame.h"}},
        {"Ground", "  #  include \"Values/PexTypes.h\"  // spaced\n", {"line 1: Values/PexTypes.h"}},
        {"Firmware", "#include \"Links/IODevice.h\"\n#include \"Params/Params.h\"\n#include \"Values/PexTypes.h\"\n",
         {"line 1: Links/IODevice.h", "line 2: Params/Params.h"}},
        {"Values", "#include \"Links/IODevice.h\"\n", {"line 1: Links/IODevice.h"}},
        {"RavUze", "#include \"Commands/Commands.h\"\n", {"line 1: Commands/Commands.h"}},
        {"Commands", "#include \"RavUze/RavUze.h\"\n#include \"Formats/Formats.h\"\n", {}},
        {"Commands", "#include \"CmdCommon.h\"\n#include \"Tools/Other.h\"\n",
         {"line 1: CmdCommon.h", "line 2: Tools/Other.h"}},
        {"Report", "#include \"Ground/Ground.h\"\n#include \"Commands/RunFacts.h\"\n", {"line 2: Commands/RunFacts.h"}},
        {"RunRecord", "#include \"Commands/RunFacts.h\"\n#include \"Report/RecordReader.h\"\n", {}},
        {"", "#include \"Commands/Commands.h\"\n#include \"Ground/Trace.h\"\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + ": " + c.text);
        EXPECT_EQ(includesAbove(c.folder, c.text), c.wrong);
    }
}

TEST(Layers, NoIncludeInTheProgramReachesAboveItsLayer)
{
    namespace fs = std::filesystem;
    const fs::path source = fs::path(DUREVU_SOURCE_DIR) / "Src";
    std::set<std::string> folders;
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp"))
            continue;
        const fs::path relative = fs::relative(entry.path(), source);
        const std::string folder = relative.has_parent_path() ? relative.begin()->string() : "";
        SCOPED_TRACE(relative.string());
        ++files;
        folders.insert(folder);
        ASSERT_TRUE(folder.empty() || Below.count(folder) != 0) << "a folder the layers do not know";
        EXPECT_EQ(includesAbove(folder, readFile(entry.path().string())), std::vector<std::string>{});
    }
    // The walk found the program and every layer, not an empty directory.
    EXPECT_GT(files, Below.size());
    EXPECT_EQ(folders.size(), Below.size() + 1);
}

}  // namespace
