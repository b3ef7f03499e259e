// What a user gets besides the program: the installed tree, the manual
// pages and the bash completion.
#include "Support/Listing.h"
#include "Support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const std::string SourceDir = DUREVU_SOURCE_DIR;
const std::string CompletionScript = SourceDir + "/Doc/durevu.bash-completion";

// The banner line of `durevu version`, which the manual page quotes.
std::string bannerLine()
{
    const std::vector<std::string> lines = linesOf(readFile(DUREVU_TEST_DATA "/version.txt"));
    return lines.size() > 1 ? lines[1] : std::string();
}

bool isExecutableFile(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

// ---------------------------------------------------------------------------
// Installation

TEST(Install, TreeHoldsProgramsManualPagesAndCompletion)
{
    TempDir prefix;
    ProcessResult install = runProcess(
        {DUREVU_CMAKE_COMMAND, "--install", DUREVU_BUILD_DIR, "--prefix", prefix.path()}, 120);
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const std::string bin = prefix.path() + "/" DUREVU_INSTALL_BINDIR;
    const std::string man1 = prefix.path() + "/" DUREVU_INSTALL_MANDIR "/man1";
    const std::string completions = prefix.path() + "/" DUREVU_INSTALL_DATADIR "/bash-completion/completions";

    EXPECT_TRUE(isExecutableFile(bin + "/durevu"));
    EXPECT_TRUE(isExecutableFile(bin + "/durevu-sim"));
    for (const std::string page : {"durevu.1", "durevu-sim.1"}) {
        // The installed page is the one in Doc/, compressed when gzip was there.
        const std::string path = man1 + "/" + page + DUREVU_GZ_SUFFIX;
        const std::string source = readFile(SourceDir + "/Doc/" + page);
        ASSERT_FALSE(source.empty()) << page;
        if (std::string(DUREVU_GZ_SUFFIX) == ".gz")
            EXPECT_EQ(runProcess({"/usr/bin/env", "gzip", "-dc", path}, 20).out, source) << path;
        else
            EXPECT_EQ(readFile(path), source) << path;
    }
    EXPECT_EQ(readFile(completions + "/durevu"), readFile(CompletionScript));

    // Nothing else sneaks into the tree (no libraries, headers or tests).
    std::set<std::string> installed;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(prefix.path()))
        if (!entry.is_directory())
            installed.insert(fs::relative(entry.path(), prefix.path()).string());
    const std::set<std::string> expected = {
        DUREVU_INSTALL_BINDIR "/durevu",
        DUREVU_INSTALL_BINDIR "/durevu-sim",
        DUREVU_INSTALL_MANDIR "/man1/durevu.1" DUREVU_GZ_SUFFIX,
        DUREVU_INSTALL_MANDIR "/man1/durevu-sim.1" DUREVU_GZ_SUFFIX,
        DUREVU_INSTALL_DATADIR "/bash-completion/completions/durevu",
        DUREVU_INSTALL_DOCDIR "/copyright",
        DUREVU_INSTALL_DOCDIR "/changelog" DUREVU_GZ_SUFFIX,
    };
    EXPECT_EQ(installed, expected);
}

// The copyright file is LICENSE in the machine-readable form: the license
// paragraph, unfolded, must give back the permission text word for word.
TEST(Install, CopyrightFileCarriesTheLicenseAndChangelogTheSource)
{
    TempDir prefix;
    ASSERT_EQ(runProcess({DUREVU_CMAKE_COMMAND, "--install", DUREVU_BUILD_DIR, "--prefix", prefix.path()}, 120)
                  .status,
              0);
    const std::string doc = prefix.path() + "/" DUREVU_INSTALL_DOCDIR;
    const std::string copyright = readFile(doc + "/copyright");
    const std::string license = readFile(SourceDir + "/LICENSE");
    ASSERT_FALSE(license.empty());

    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 the durevu authors\nLicense: MIT\n"), std::string::npos)
        << copyright;
    EXPECT_NE(license.find("Copyright (c) 2026 the durevu authors\n"), std::string::npos);

    const std::string head = "\n\nLicense: MIT\n";
    const std::size_t begin = copyright.find(head);
    ASSERT_NE(begin, std::string::npos) << copyright;
    std::string unfolded;
    for (const std::string& line : linesOf(copyright.substr(begin + head.size()))) {
        ASSERT_FALSE(line.empty()) << "an empty line inside the license paragraph";
        ASSERT_EQ(line[0], ' ') << line;
        unfolded += (line == " ." ? "" : line.substr(1)) + "\n";
    }
    const std::size_t permission = license.find("Permission is hereby granted");
    ASSERT_NE(permission, std::string::npos);
    EXPECT_EQ(unfolded, license.substr(permission));

    const std::string changelog = doc + "/changelog" DUREVU_GZ_SUFFIX;
    const std::string source = readFile(SourceDir + "/Packaging/changelog");
    ASSERT_FALSE(source.empty());
    if (std::string(DUREVU_GZ_SUFFIX) == ".gz")
        EXPECT_EQ(runProcess({"/usr/bin/env", "gzip", "-dc", changelog}, 20).out, source);
    else
        EXPECT_EQ(readFile(changelog), source);
}

TEST(Install, InstalledProgramsRunFromThePrefix)
{
    TempDir prefix;
    ASSERT_EQ(runProcess({DUREVU_CMAKE_COMMAND, "--install", DUREVU_BUILD_DIR, "--prefix", prefix.path()}, 120)
                  .status,
              0);
    const std::string bin = prefix.path() + "/" DUREVU_INSTALL_BINDIR;

    ProcessResult version = runProcess({bin + "/durevu", "version"}, 20);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, readFile(DUREVU_TEST_DATA "/version.txt"));
    EXPECT_EQ(version.err, "");

    ProcessResult help = runProcess({bin + "/durevu-sim", "--help"}, 20);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--tcp"), std::string::npos) << help.out;
}

// ---------------------------------------------------------------------------
// Manual pages

struct Renderer {
    const char* name;
    std::vector<std::string> command;  // the page's path goes behind it
};

// MANWIDTH pins the line length, so a line that cannot be broken shows up
// the same everywhere.
const std::vector<Renderer> Renderers = {
    {"man", {"/usr/bin/env", "MANWIDTH=80", "man", "--warnings", "-l"}},
    {"groff", {"/usr/bin/env", "groff", "-ww", "-man", "-Tutf8"}},
};

std::string renderPage(const std::string& page, int width = 80)
{
    return runProcess({"/usr/bin/env", "MANWIDTH=" + std::to_string(width), "man", "-l", SourceDir + "/Doc/" + page},
                      60)
        .out;
}

TEST(ManPages, RenderWithoutWarnings)
{
    for (const char* page : {"durevu.1", "durevu-sim.1"}) {
        for (const Renderer& renderer : Renderers) {
            SCOPED_TRACE(std::string(page) + " with " + renderer.name);
            std::vector<std::string> argv = renderer.command;
            argv.push_back(SourceDir + "/Doc/" + page);
            ProcessResult run = runProcess(argv, 60);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_GT(run.out.size(), 1000u);
        }
    }
}

TEST(ManPages, NoRenderedLineRunsPastTheWidth)
{
    for (const char* page : {"durevu.1", "durevu-sim.1"}) {
        const std::vector<std::string> lines = linesOf(renderPage(page));
        ASSERT_FALSE(lines.empty()) << page;
        for (const std::string& line : lines) {
            // Count characters, not the bytes of UTF-8 sequences.
            const std::size_t width = static_cast<std::size_t>(
                std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; }));
            EXPECT_LE(width, 80u) << page << ": " << line;
        }
    }
}

TEST(ManPages, DurevuPageDescribesEveryCommandWithItsAliases)
{
    struct Row {
        std::string command;
        std::vector<std::string> aliases;
    };
    const std::vector<Row> rows = {
        {"gateway", {"gw"}},
        {"scan", {"scn"}},
        {"typeplate", {"tp"}},
        {"read", {"r"}},
        {"write", {"w"}},
        {"application", {"app"}},
        {"programloader", {"pgm"}},
        {"address", {"adr"}},
        {"info", {"inf"}},
        {"rename", {"ren"}},
        {"upload", {"upl"}},
        {"ports", {"prt"}},
        {"help", {"?", "-help", "-?", "--help", "-h"}},
        {"version", {"ver", "-version", "-ver", "--version", "-V"}},
    };
    // Wide enough that no entry of the COMMANDS section is broken.
    const std::string text = renderPage("durevu.1", 200);
    const std::size_t begin = text.find("\nCOMMANDS\n");
    const std::size_t end = text.find("\nPARAMETERS\n");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::vector<std::string> section = linesOf(text.substr(begin, end - begin));

    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        // The entry: its heading line (the command word at the tag's indent)
        // and the indented body up to the next heading.
        auto heading = std::find_if(section.begin(), section.end(), [&](const std::string& line) {
            return line == "       " + row.command || line.rfind("       " + row.command + " ", 0) == 0;
        });
        ASSERT_NE(heading, section.end());
        std::string body;
        for (auto line = heading; line != section.end(); ++line) {
            if (line != heading && line->rfind("       ", 0) == 0 && line->rfind("        ", 0) != 0)
                break;
            body += *line + "\n";
        }
        for (const std::string& alias : row.aliases) {
            const bool listed = body.find(" " + alias + ",") != std::string::npos ||
                                body.find(" " + alias + ".") != std::string::npos;
            EXPECT_TRUE(listed) << "alias " << alias << " in\n" << body;
        }
    }
}

TEST(ManPages, DurevuPageQuotesTheBannerOfTheProgram)
{
    const std::string banner = bannerLine();
    ASSERT_FALSE(banner.empty());
    EXPECT_NE(renderPage("durevu.1", 200).find(banner), std::string::npos) << banner;
}

TEST(ManPages, DurevuPageListsEveryFormatFamily)
{
    const std::string text = renderPage("durevu.1", 200);
    const std::size_t begin = text.find("\nFORMATS\n");
    const std::size_t end = text.find("\nOUTPUT\n");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string section = text.substr(begin, end - begin);
    for (const char* tag : {"ui_b", "si_b", "hex_b", "bin_b", "fixN_b", "float", "char", "text"})
        EXPECT_NE(section.find(std::string("\n       ") + tag + " "), std::string::npos) << tag;
}

// ---------------------------------------------------------------------------
// Bash completion

// Runs the completion function for a command line with the cursor at its
// end, in workDir, and returns COMPREPLY. The line is cut into COMP_WORDS as
// bash does with its default word breaks for unquoted words: at blanks, and
// a colon becomes a word of its own (127.0.0.1:5000 gives three words).
// `setup` runs after the script is sourced.
ProcessResult complete(const std::string& line, const std::string& workDir, const std::string& setup = "")
{
    const std::string script = R"(
source "$1" || exit 3
[[ $(complete -p durevu) == "complete -F _durevu durevu" ]] || exit 4
eval "$3"
line=$2
read -ra blanks <<<"$line"
[[ $line == *' ' ]] && blanks+=("")
COMP_WORDS=()
for word in "${blanks[@]}"; do
    whole=$word
    while [[ $word == *:* ]]; do
        [[ -n ${word%%:*} ]] && COMP_WORDS+=("${word%%:*}")
        COMP_WORDS+=(":")
        word=${word#*:}
    done
    [[ -n $word || -z $whole ]] && COMP_WORDS+=("$word")
done
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
_durevu
printf '%s\n' "${COMPREPLY[@]}"
)";
    return runProcess({"/bin/bash", "--norc", "--noprofile", "-c", script, "bash", CompletionScript, line, setup},
                      20, workDir);
}

std::set<std::string> setOf(const std::vector<std::string>& words)
{
    return std::set<std::string>(words.begin(), words.end());
}

const std::vector<std::string> CommandWords = {
    "gateway", "gw",  "scan", "scn", "typeplate", "tp",  "read",          "r",   "write",   "w",
    "application", "app", "programloader", "pgm", "address", "adr", "info", "inf", "rename", "ren",
    "upload", "upl", "update", "upd", "ports", "prt", "report", "rep", "help", "?", "-help", "-?", "--help", "-h", "version", "ver", "-version", "-ver", "--version",
    "-V"};

std::vector<std::string> formatWords(const std::string& prefix)
{
    std::vector<std::string> words;
    for (const char* stem : {"ui", "si", "hex", "bin", "fix1", "fix2", "fix3", "fix4", "fix5", "fix6"})
        for (int width = 1; width <= 4; ++width)
            words.push_back(std::string(stem) + "_" + std::to_string(width));
    for (const char* word : {"float", "char", "text"})
        words.push_back(word);
    std::vector<std::string> matching;
    for (const std::string& word : words)
        if (word.rfind(prefix, 0) == 0)
            matching.push_back(word);
    return matching;
}

// A working directory with firmware files, other files, directories (one
// named like a firmware file) and a stand-in for serial devices (dev/ttyUSB0) that the completion is pointed
// at instead of /dev.
class BashCompletion : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"fw.hex", "OLD.HEX", "notes.txt", "COM4", "ttySIM", "sub/a.hex", "sub/b.txt", "dir.hex/c.hex",
                                 "dev/ttyUSB0", "dev/ttyUSB1", "dev/ttyACM0", "dev/tty1",
                                 "dev/serial/by-id/usb-Hall_Tools_USB_UART_A50285BI-if00-port0"}) {
            fs::create_directories(fs::path(dir.file(name)).parent_path());
            dir.write(name, "");
        }
    }
    // The stand-in devices, and what `durevu ports` shows of them.
    std::string serialSetup() const
    {
        return "_durevu_serial_globs=('" + dir.path() + "/dev/ttyUSB*' '" + dir.path() + "/dev/ttyACM*' '"
               + dir.path()
               + "/dev/serial/by-id/*')\n"
                 "_durevu_ports_lines() { printf '%s\\n' "
                 "'/dev/serial/by-id/usb-Hall_Tools_USB_UART_A50285BI-if00-port0 ttyUSB0 0403:6001 \"A50285BI\" "
                 "\"Hall Tools\" \"USB UART\" usb:A50285BI' "
                 "'/dev/ttyUSB1 ttyUSB1 0403:6010 \"FT2X\" \"Hall Tools\" \"Dual RS485\" if00 usb:FT2X:if00 in use' "
                 "'/dev/ttyS0 ttyS0 - - - -'; }";
    }
    TempDir dir;
};

TEST_F(BashCompletion, OffersTheRightWordsForEachPosition)
{
    struct Case {
        std::string line;
        std::vector<std::string> expected;  // "@" stands for the working directory
    };
    const std::vector<std::string> none;
    const std::vector<Case> cases = {
        // Command words and aliases; the command word is case-insensitive.
        {"durevu ", CommandWords},
        {"durevu sc", {"scan", "scn"}},
        {"durevu -v", {"-version", "-ver", "-V"}},
        {"durevu -V", {"-version", "-ver", "-V"}},
        {"durevu --", {"--help", "--version"}},
        {"durevu GA", {"gateway"}},
        {"durevu ?", {"?"}},
        {"durevu x", none},
        {"durevu help ", none},
        {"durevu gate ", none},  // no abbreviation: an unknown command gets nothing
        // Formats behind a read's count, also behind a TCP interface.
        {"durevu read ttySIM 26.7 FFFF00h 61 ", formatWords("")},
        {"durevu R 127.0.0.1:5000 26.7 FFFF00h 61 fi", formatWords("fi")},
        {"durevu read 127.0.0.1:5000 26.7 FFFF00h ", none},
        {"durevu read ttySIM 26.7 FFFF00h 61 text ", none},
        // Formats in a write's fourth parameter, not among its data.
        {"durevu write ttySIM 26.7 100202h f", {"fix1_1", "fix1_2", "fix1_3", "fix1_4", "fix2_1", "fix2_2",
                                                 "fix2_3", "fix2_4", "fix3_1", "fix3_2", "fix3_3", "fix3_4",
                                                 "fix4_1", "fix4_2", "fix4_3", "fix4_4", "fix5_1", "fix5_2",
                                                 "fix5_3", "fix5_4", "fix6_1", "fix6_2", "fix6_3", "fix6_4",
                                                 "float"}},
        {"durevu w 127.0.0.1:5000 26.7 100202h t", {"text"}},
        {"durevu write ttySIM 26.7 100202h fix1_2 ", none},
        {"durevu write ttySIM 26.7 ", none},
        // force behind an upload's address, and only there.
        {"durevu upload fw.hex 127.0.0.1:5000 26.7 ", {"force"}},
        {"durevu upl fw.hex ttySIM 26.7 fo", {"force"}},
        {"durevu upload fw.hex ttySIM ", none},
        {"durevu upload fw.hex ttySIM 26.7 force ", none},
        // go behind update's net or its range, and nothing after it; its
        // firmware may be a folder.
        {"durevu update fw.hex 127.0.0.1:5000 26 ", {"go"}},
        {"durevu upd sub 127.0.0.1:5000 26 1 40 g", {"go"}},
        {"durevu update fw.hex ttySIM 26 1 ", none},
        {"durevu update fw.hex ttySIM 26 go ", none},
        {"durevu update ", {"fw.hex", "OLD.HEX", "dev", "sub", "dir.hex"}},
        {"durevu update fw.hex tty", {"ttySIM"}},
        // probe behind ports, and nothing after it.
        {"durevu ports ", {"probe"}},
        {"durevu PRT p", {"probe"}},
        // Behind probe, the ports to ask: what an interface is offered.
        {"durevu ports probe u", {"usb:A50285BI", "usb:FT2X:if00"}},
        {"durevu prt probe @/dev/serial/by-id/", {"@/dev/serial/by-id/usb-Hall_Tools_USB_UART_A50285BI-if00-port0"}},
        {"durevu ports x ", none},
        // HEX files (either case) and directories where a firmware file stands.
        {"durevu upload ", {"fw.hex", "OLD.HEX", "dev", "sub", "dir.hex"}},  // dir.hex once
        {"durevu info sub/", {"sub/a.hex"}},
        {"durevu ren f", {"fw.hex"}},
        {"durevu rename fw.hex ", none},
        // report: where the output stands, its folders (no .csv or .html here);
        // behind it any file.
        {"durevu report ", {"dev", "sub", "dir.hex"}},
        {"durevu rep out.html n", {"notes.txt"}},
        // Serial devices and files where an interface stands; nothing for TCP.
        {"durevu gw ", {"@/dev/ttyUSB0", "@/dev/ttyUSB1", "@/dev/ttyACM0",
                        "@/dev/serial/by-id/usb-Hall_Tools_USB_UART_A50285BI-if00-port0", "usb:A50285BI",
                        "usb:FT2X:if00", "fw.hex", "OLD.HEX", "notes.txt", "COM4", "ttySIM", "dev", "sub", "dir.hex"}},
        // usb: names, of which bash replaces the text behind the last colon.
        {"durevu scan u", {"usb:A50285BI", "usb:FT2X:if00"}},
        {"durevu read usb:F", {"FT2X:if00"}},
        {"durevu upload fw.hex usb:FT2X:", {"if00"}},
        {"durevu gw usb:X", none},
        {"durevu scan @/dev/tty", {"@/dev/ttyUSB0", "@/dev/ttyUSB1", "@/dev/ttyACM0", "@/dev/tty1"}},
        {"durevu upload fw.hex tty", {"ttySIM"}},
        {"durevu typeplate 127.0.0.1:50", none},
        {"durevu scan ttySIM ", none},
    };
    for (const Case& c : cases) {
        std::string line = std::regex_replace(c.line, std::regex("@"), dir.path());
        SCOPED_TRACE("line: \"" + line + "\"");
        std::vector<std::string> expected;
        for (const std::string& word : c.expected)
            expected.push_back(std::regex_replace(word, std::regex("@"), dir.path()));
        ProcessResult run = complete(line, dir.path(), serialSetup());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::vector<std::string> offered = linesOf(run.out);
        if (offered.size() == 1 && offered[0].empty())
            offered.clear();
        EXPECT_EQ(setOf(offered), setOf(expected));
        EXPECT_EQ(offered.size(), setOf(offered).size()) << "a word offered twice";
    }
}

TEST_F(BashCompletion, OffersTheUsualSerialDevicesButNoConsoles)
{
    // Whatever this machine has: /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*, and
    // never a virtual console such as /dev/tty1.
    std::set<std::string> expected;
    for (const fs::directory_entry& entry : fs::directory_iterator("/dev")) {
        const std::string name = entry.path().filename().string();
        for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"})
            if (name.rfind(prefix, 0) == 0)
                expected.insert("/dev/" + name);
    }
    ProcessResult run = complete("durevu gateway /dev/tty", dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> offered = linesOf(run.out);
    if (offered.size() == 1 && offered[0].empty())
        offered.clear();
    EXPECT_EQ(setOf(offered), expected);
}

}  // namespace
