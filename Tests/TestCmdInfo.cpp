// The info command, run as the real program: the block it prints for a
// firmware file, byte for byte, and every way it refuses.
#include "Support/ExpectRun.h"
#include "Support/HexFixture.h"
#include "Support/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include <sys/stat.h>

using namespace hexfixture;

namespace {

std::string infoBlock(const std::string& name, const std::string& size, const std::string& coverage,
                      const std::string& range, const std::string& application, const std::string& board,
                      const std::string& code)
{
    return "\n"
           "   File name ............: " + name + "\n"
           "   Binary size ..........: " + size + " bytes\n"
           "   Coverage .............: " + coverage + "\n"
           "   Address range ........: " + range + "\n"
           "   Pex application ......: " + application + "\n"
           "   Pex board target .....: " + board + "\n"
           "   Firmware type code ...: " + code + "\n";
}

std::string infoA90170(const std::string& name, const std::string& size, const std::string& coverage,
                       const std::string& range)
{
    return infoBlock(name, size, coverage, range, "A90170, V1.0", "B90060", "A90170_V10_B90060");
}

const Bytes Plate = marked(PlateA90170);
const std::string NoPlate = "durevu: No type plate found in binary.\n";

}  // namespace

struct InfoCase {
    const char* name;
    std::vector<Block> image;
    std::string output;
    int status;
};

void PrintTo(const InfoCase& row, std::ostream* out)
{
    *out << row.name;
}

class InfoOutput : public testing::TestWithParam<InfoCase> {};

TEST_P(InfoOutput, PrintsTheBlockByteForByte)
{
    const InfoCase& row = GetParam();
    TempDir dir;
    const std::string path = dir.write("Firmware.hex", hexText(row.image));
    expectRun({"info", path}, row.output, row.status);
}

INSTANTIATE_TEST_SUITE_P(
    CmdInfo, InfoOutput,
    testing::Values(
        InfoCase{"OneFullRun", {{0, concat({counting(0x100), Plate, counting(32768 - 0x100 - 14)})}},
                 infoA90170("Firmware.hex", "32768", "32768 bytes (100%)", "0000h .. 7FFFh"), 0},
        InfoCase{"TwoRunsWithAGap", {{0, concat({Plate, counting(256 - 14)})}, {0x200, counting(256)}},
                 infoA90170("Firmware.hex", "768", "512 bytes (67%)", "0000h .. 02FFh"), 0},
        // 15 bytes in 40 addresses are 37.5 %: a half rounds up.
        InfoCase{"HalfPercentRoundsUp", {{0, Plate}, {39, {0x55}}},
                 infoA90170("Firmware.hex", "40", "15 bytes (38%)", "0000h .. 0027h"), 0},
        // 15 bytes in 34 addresses are 44.1 %.
        InfoCase{"BelowHalfRoundsDown", {{0, Plate}, {33, {0x55}}},
                 infoA90170("Firmware.hex", "34", "15 bytes (44%)", "0000h .. 0021h"), 0},
        InfoCase{"LastAddressFFFFKeepsFourDigits", {{0xFFF2, Plate}},
                 infoA90170("Firmware.hex", "14", "14 bytes (100%)", "FFF2h .. FFFFh"), 0},
        InfoCase{"LastAddress10000TakesSixDigits", {{0, Plate}, {0x10000, {1}}},
                 infoA90170("Firmware.hex", "65537", "15 bytes (0%)", "000000h .. 010000h"), 0},
        InfoCase{"LastAddressFFFFFFKeepsSixDigits", {{0xFFFFF0, concat({Plate, {1, 2}})}},
                 infoA90170("Firmware.hex", "16", "16 bytes (100%)", "FFFFF0h .. FFFFFFh"), 0},
        InfoCase{"LastAddress1000000TakesEightDigits", {{0, Plate}, {0x1000000, {1}}},
                 infoA90170("Firmware.hex", "16777217", "15 bytes (0%)", "00000000h .. 01000000h"), 0},
        InfoCase{"OtherPlate", {{0x4000, marked({0xA0, 0x12, 0x34, 0x25, 0xB0, 0x00, 0x01})}},
                 infoBlock("Firmware.hex", "14", "14 bytes (100%)", "4000h .. 400Dh", "A01234, V2.5", "B00001",
                           "A01234_V25_B00001"),
                 0},
        InfoCase{"NoPlate", {{0, counting(64)}}, NoPlate, 1},
        InfoCase{"EmptyFirmware", {}, NoPlate, 1},
        InfoCase{"TwoPlates", {{0, concat({Plate, counting(5), Plate})}},
                 "durevu: Ambigious type plates found in binary:\n"
                 "1: A90170 V1.0 B90060\n"
                 "2: A90170 V1.0 B90060\n",
                 1}),
    [](const testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

TEST(CmdInfo, FileNameIsThePartBehindTheLastSlashOrBackslash)
{
    TempDir dir;
    const std::string text = hexText({{0, Plate}});
    const std::string expected = infoA90170("a.hex", "14", "14 bytes (100%)", "0000h .. 000Dh");
    // On this system a backslash is part of the file name itself.
    dir.write("fw\\sub\\a.hex", text);
    expectRun({"info", "fw\\sub\\a.hex"}, expected, 0, 30, dir.path());
    dir.write("a.hex", text);
    expectRun({"info", "a.hex"}, expected, 0, 30, dir.path());
    expectRun({"inf", dir.file("a.hex")}, expected, 0);
    expectRun({"INFO", "./a.hex"}, expected, 0, 30, dir.path());
}

TEST(CmdInfo, FilesThatDoNotLoadFailWithTheLoadersMessage)
{
    TempDir dir;
    const std::string missing = dir.file("missing.hex");
    expectRun({"info", missing}, "durevu: File open failure: \"" + missing + "\".\n", 1);
    const std::string bad = dir.write("bad.hex", record(0, 0, {1, 2}) + "; comment\n");
    expectRun({"info", bad}, "durevu: HEX text format failure.\n", 1);
}

TEST(CmdInfo, ParameterCountIsCheckedBeforeTheFileIsTouched)
{
    expectRun({"info"}, "durevu info  ...? : <filename> missing.\n", 1);
    // The file does not exist, yet the surplus word is what is reported.
    expectRun({"info", "/nonexistent/a.hex", "b", "c"}, "durevu: Unexpected parameter: \"c\".\n", 1);
}

TEST(CmdInfo, AFifoWithoutAWriterIsAnEmptyFileAtOnce)
{
    TempDir dir;
    const std::string fifo = dir.file("fifo.hex");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Waiting for a writer would run into the time limit.
    expectRun({"info", fifo}, NoPlate, 1, 10);
}

TEST(CmdInfo, AFileThatReportsNoSizeIsReadToItsEnd)
{
    // The kernel's own files report a size of 0 whatever they hold. This
    // one holds text that is no HEX, so it must not load as an empty file.
    expectRun({"info", "/proc/self/maps"}, "durevu: HEX text format failure.\n", 1);

    // A program's command line is such a file too, and its first word, up
    // to the NUL behind it, can be any text: here a firmware, which loads
    // whole. bash's exec -a gives durevu the firmware as its first word.
    const std::string firmware = hexText({{0x100, concat({counting(2), Plate})}});
    ProcessResult run = runProcess({"/bin/bash", "-c", "exec -a \"$0\" \"$1\" info /proc/self/cmdline", firmware,
                                    DUREVU_BIN},
                                   30);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, infoA90170("cmdline", "16", "16 bytes (100%)", "0100h .. 010Fh") + "\n");
    EXPECT_EQ(run.status, 0);
}

TEST(CmdInfo, SpanAndByteCountAgreeWithSrecInfo)
{
    const std::string srecCat = findTool("srec_cat");
    const std::string srecInfo = findTool("srec_info");
    if (srecCat.empty() || srecInfo.empty())
        GTEST_SKIP() << "srec_cat or srec_info is not installed";

    TempDir dir;
    Bytes a = counting(5000, 7);
    std::copy(Plate.begin(), Plate.end(), a.begin() + 1234);
    dir.write("a.bin", std::string(a.begin(), a.end()));
    ProcessResult made = runProcess({srecCat, "a.bin", "-binary", "-offset", "0x1FF00", "a.bin", "-binary",
                                     "-crop", "0", "100", "-offset", "0x30000", "-o", "fw.hex", "-intel",
                                     "-line-length=76"},
                                    30, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    ProcessResult info = runProcess({srecInfo, "fw.hex", "-intel"}, 30, dir.path());
    ASSERT_EQ(info.status, 0) << info.err;

    long first = -1;
    long last = -1;
    long bytes = 0;
    const std::regex pair("([0-9A-Fa-f]+) - ([0-9A-Fa-f]+)");
    for (auto it = std::sregex_iterator(info.out.begin(), info.out.end(), pair); it != std::sregex_iterator();
         ++it) {
        const long from = std::stol((*it)[1].str(), nullptr, 16);
        const long to = std::stol((*it)[2].str(), nullptr, 16);
        if (first < 0)
            first = from;
        last = to;
        bytes += to - from + 1;
    }
    ASSERT_EQ(bytes, 5100) << info.out;

    ProcessResult run = runDurevu({"info", dir.file("fw.hex")});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("   Binary size ..........: " + std::to_string(last - first + 1) + " bytes\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("   Coverage .............: " + std::to_string(bytes) + " bytes ("), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("   Address range ........: 01FF00h .. 030063h\n"), std::string::npos) << run.out;
}

// ---------------------------------------------------------------------------
// Hostile files and memory

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitizer = true;
#else
constexpr bool AddressSanitizer = false;
#endif

// Valgrind preloads its own libraries into every process it runs, and its
// resident size is mostly its own.
bool underValgrind()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::string(preload).find("vgpreload") != std::string::npos;
}

// Peak resident memory of a durevu run in KiB, from the kernel's account of
// the finished child; -1 when it did not run or end normally.
long peakKiB(const std::vector<std::string>& words)
{
    const ProcessResult run = runDurevu(words);
    return run.status == 0 || run.status == 1 ? run.peakKiB : -1;
}

// Records of one byte each, at every other address from the top of
// `pages` 64 KiB pages down, after one byte in each of `spread` pages, as
// many as fit under the 16 MiB limit: over a million segments.
std::string manySingleBytes(int pages, int spread, bool descending)
{
    std::string text;
    const std::size_t limit = 16777215 - 64;
    long upper = -1;
    auto add = [&](const std::string& line) {
        if (text.size() + line.size() > limit)
            return false;
        text += line;
        return true;
    };
    for (int page = spread - 1; page >= 0; --page)
        add(record(4, 0, {static_cast<std::uint8_t>(page >> 8), static_cast<std::uint8_t>(page)}) +
            record(0, 0x8001, {0x42}));
    const long top = static_cast<long>(pages) * 0x10000;
    for (long i = 0; i < top / 2; ++i) {
        const long address = descending ? top - 2 - 2 * i : 2 * i;
        if (address >> 16 != upper) {
            upper = address >> 16;
            if (!add(record(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)})))
                break;
        }
        if (!add(record(0, static_cast<int>(address & 0xFFFF), {0x41})))
            break;
    }
    return text;
}

}  // namespace

// The spread file peaks near 100 MiB in Release and Debug builds alike (a
// million one-byte segments, each with its own bytes, and the image of 361
// pages); a Debug build takes a MiB more. The bound leaves a quarter above
// that for what a build or the C library adds, and still fails for what
// would hold more than the records need: a segment's room of 64 bytes kept
// for each one-byte segment would add some 48 MiB.
constexpr long HostilePeakBoundKiB = 128 * 1024;

TEST(CmdInfo, HostileFilesNearTheSizeLimitStayWithin128MiB)
{
    if (AddressSanitizer)
        GTEST_SKIP() << "the address sanitizer's shadow memory is no measure of the program's own";
    if (underValgrind())
        GTEST_SKIP() << "under valgrind the resident memory is valgrind's";
    TempDir dir;
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        // In address order: cut into segments as they come.
        {"ascending.hex", manySingleBytes(40, 0, false)},
        // Going back: merged through the image first.
        {"descending.hex", manySingleBytes(40, 0, true)},
        // ... with data in every page of a 20 MiB span as well.
        {"spread.hex", manySingleBytes(40, 321, true)},
    };
    for (const Case& c : cases) {
        ASSERT_LT(c.text.size(), 16777216u);
        const std::string path = dir.write(c.name, c.text);
        const long peak = peakKiB({"info", path});
        EXPECT_GT(peak, 0) << c.name;
        EXPECT_LT(peak, HostilePeakBoundKiB) << c.name << " peaked at " << peak << " KiB";
    }
}
