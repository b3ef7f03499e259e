// Firmware loading from Intel HEX text and files, the segments it yields,
// and the firmware's identity: type plate, type code, coverage and fit for
// a device.
#include "Firmware/Firmware.h"
#include "Ground/Sha256.h"

#include "Support/HexFixture.h"
#include "Support/Capture.h"
#include "Support/FilledFifo.h"
#include "Support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace hexfixture;

// How a load ended, and what it printed: a layer below the commands
// returns its outcome and prints nothing.
struct Loaded {
    // A load that was never run reads as a failure, because the default is a failing result and ok
    // starts as false.
    LoadResult result = LoadResult::OpenFailure;
    bool ok = false;  // result == LoadResult::Loaded
    std::string out;
};

// Loads into the caller's object rather than a fresh one, so a test can load twice into the same
// Firmware and see what the second load leaves of the first. The capture must exist before the
// load starts, and its text is read before it goes out of scope.
Loaded loadText(Firmware& firmware, const std::string& text)
{
    CoutCapture capture;
    Loaded loaded;
    loaded.result = firmware.loadHexText(text);
    loaded.ok = loaded.result == LoadResult::Loaded;
    loaded.out = capture.text();
    return loaded;
}

Loaded loadFile(Firmware& firmware, const std::string& path)
{
    CoutCapture capture;
    Loaded loaded;
    loaded.result = firmware.loadHexFile(path);
    loaded.ok = loaded.result == LoadResult::Loaded;
    loaded.out = capture.text();
    return loaded;
}

// The segments as (address, bytes) pairs, for comparing whole results.
std::vector<Block> segmentsOf(const Firmware& firmware)
{
    std::vector<Block> result;
    for (int k = 0; k < firmware.count(); ++k) {
        const MemSegment& segment = firmware[k];
        // The cast turns a negative segment address back into the unsigned form that Block uses:
        // -16 becomes FFFFFFF0h.
        result.push_back({static_cast<std::uint32_t>(segment.address()),
                          Bytes(segment.data(), segment.data() + segment.size())});
    }
    return result;
}

// Turns blocks into text, one line per block with the address in hex, so that a failed comparison
// shows readable lines. Two lists give the same text only if they are cut at the same places, so
// comparing the texts checks the segment borders as well as the bytes.
std::string describe(const std::vector<Block>& blocks)
{
    std::ostringstream text;
    for (const Block& block : blocks) {
        text << std::hex << block.address << ":";
        for (UInt08 byte : block.data)
            text << " " << hex2(byte);
        text << "\n";
    }
    return text.str();
}

// The image a device would hold: every address from the lowest to the
// highest, 0xFF in the gaps.
Bytes imageOf(const Firmware& firmware)
{
    // Without this check firmware[0] would stop the program, since the index operator refuses an
    // index outside the segments.
    if (firmware.isEmpty())
        return {};
    const long first = firmware[0].address();
    const MemSegment& lastSegment = firmware[firmware.count() - 1];
    // Relies on ascending segments: the first one gives the lowest address and the last one the
    // end. Segments of 64 bytes at 0 and 4 bytes at 100h give 100h + 4 - 0 = 260 bytes, of which
    // the 192 from 40h to FFh keep the filler.
    Bytes image(static_cast<std::size_t>(lastSegment.address() + lastSegment.size() - first), 0xFF);
    for (int k = 0; k < firmware.count(); ++k)
        std::copy(firmware[k].data(), firmware[k].data() + firmware[k].size(),
                  image.begin() + (firmware[k].address() - first));
    return image;
}

// The promises every loaded firmware keeps: ascending, no overlap, 1..64
// bytes each.
void expectWellFormed(const Firmware& firmware)
{
    for (int k = 0; k < firmware.count(); ++k) {
        EXPECT_GE(firmware[k].size(), 1) << "segment " << k;
        EXPECT_LE(firmware[k].size(), Firmware::MaxSegment) << "segment " << k;
        if (k > 0) {
            // Equality is allowed, because a run longer than 64 bytes is cut into segments that
            // touch: 0 with 64 bytes is followed directly by 40h.
            EXPECT_GE(firmware[k].address(), firmware[k - 1].address() + firmware[k - 1].size())
                << "segment " << k << " overlaps or is out of order";
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// MemSegment

TEST(MemSegment, CopiesItsBytesDeeplyAndMovesThemWithoutCopy)
{
    const UInt08 source[] = {1, 2, 3};
    MemSegment a(0x100, 3, source);
    MemSegment b(a);
    // Writing through the copy must leave the source alone; a shared buffer would show up as a[0]
    // == 9 in the next line.
    b[0] = 9;
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(b.address(), 0x100);
    EXPECT_EQ(b.size(), 3);

    MemSegment c;
    c = a;
    // Assigning through a reference exercises self-assignment without writing c = c, which
    // compilers warn about. An assignment that released its own bytes before copying them would
    // lose them here.
    const MemSegment& same = c;
    c = same;  // self-assignment keeps the bytes
    EXPECT_EQ(c.size(), 3);
    EXPECT_EQ(c[2], 3);
    EXPECT_NE(c.data(), a.data());

    // The address of the buffer is noted before the move. If d holds the same address afterwards,
    // the bytes changed owner and were not copied, and c must have let go of them, or two segments
    // would own one buffer.
    const UInt08* bytes = c.data();
    MemSegment d(std::move(c));
    EXPECT_EQ(d.data(), bytes);
    EXPECT_TRUE(c.isEmpty());  // NOLINT: a moved-from segment is empty by design
    EXPECT_EQ(c.data(), nullptr);

    // Emptying resets the address too, so an emptied segment looks the same as one that never held
    // anything.
    d.setEmpty();
    EXPECT_TRUE(d.isEmpty());
    EXPECT_EQ(d.address(), 0);
    EXPECT_EQ(d.data(), nullptr);
}

TEST(MemSegment, NegativeOrZeroSizeGivesTheEmptySegmentAtAddressZero)
{
    const UInt08 source[] = {1};
    // INT_MIN is the extreme case: it has no positive counterpart in int, and converted to an
    // unsigned size it would ask for a huge buffer. The address 1234h that was passed in must not
    // survive in an empty segment.
    for (int size : {0, -1, INT_MIN}) {
        MemSegment segment(0x1234, size, source);
        EXPECT_TRUE(segment.isEmpty()) << size;
        EXPECT_EQ(segment.address(), 0) << size;
        EXPECT_EQ(segment.data(), nullptr) << size;
    }
    // A positive size with a null source is not an error: the segment gets that many zero bytes.
    MemSegment zeros(0x10, 4, nullptr);
    ASSERT_EQ(zeros.size(), 4);
    EXPECT_EQ(zeros[0], 0);
    EXPECT_EQ(zeros[3], 0);

    // Bytes handed over: the same rules, and the same bytes, not a copy.
    MemSegment none(0x1234, ByteVector());
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.address(), 0);
    ByteVector bytes = {7, 8};
    // Taken before the move, since the vector no longer holds the buffer afterwards. Moving a
    // vector keeps its buffer in place, so an equal pointer proves that no copy was made.
    const UInt08* held = bytes.data();
    MemSegment taken(0x1234, std::move(bytes));
    EXPECT_EQ(taken.address(), 0x1234);
    EXPECT_EQ(taken.size(), 2);
    EXPECT_EQ(taken.data(), held);
}

TEST(MemSegmentDeathTest, IndexOutsideTheBytesStopsTheProgramInEveryBuild)
{
    // The threadsafe style starts the test program anew for each death statement instead of only
    // forking, so threads left running by other tests cannot disturb the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const UInt08 source[] = {1, 2};
    MemSegment segment(0, 2, source);
    // The pattern is searched for within the child's error output, so it only has to match part of
    // the message. Index 2 is the first one past the two bytes. The non-const operator is tried
    // here and the const one through view below, since each needs its own check.
    EXPECT_DEATH(segment[2], "index >= 0 && index < int");
    EXPECT_DEATH(segment[-1], "index >= 0 && index < int");
    const MemSegment& view = segment;
    EXPECT_DEATH((void)view[2], "index >= 0 && index < int");
}

TEST(FirmwareDeathTest, SegmentIndexOutsideTheFirmwareStopsTheProgramInEveryBuild)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Firmware firmware;
    // One record with the single byte 01 at address 0; the checksum FE brings 01 + 00 + 00 + 00 +
    // 01 to 100h. The firmware then has one segment, which makes 1 the first index outside it.
    ASSERT_EQ(firmware.loadHexText(":0100000001FE\n"), LoadResult::Loaded);
    EXPECT_DEATH((void)firmware[1], "index >= 0 && index < int");
    EXPECT_DEATH((void)firmware[-1], "index >= 0 && index < int");
}

// ---------------------------------------------------------------------------
// Record rules

struct RecordCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // characters that googletest accepts in names.
    const char* name;
    std::string text;
    bool ok;
    // What the firmware must hold afterwards. It stays empty in the failing rows, because a failed
    // load leaves no segments.
    std::vector<Block> segments;
};

// googletest finds this overload through the namespace of RecordCase, so it has to stand in the
// same one. Without it a failing row would be shown as a dump of the object's raw bytes.
void PrintTo(const RecordCase& row, std::ostream* out)
{
    *out << row.name;
}

class RecordRules : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordRules, LoadAsExpected)
{
    const RecordCase& row = GetParam();
    Firmware firmware;
    Loaded loaded = loadText(firmware, row.text);
    EXPECT_EQ(loaded.result, row.ok ? LoadResult::Loaded : LoadResult::FormatFailure);
    EXPECT_EQ(loaded.out, "");
    // Compared for failing rows too: their expected list is empty, so a load that fails halfway
    // but keeps the lines before the bad one is caught here.
    EXPECT_EQ(describe(segmentsOf(firmware)), describe(row.segments));
    expectWellFormed(firmware);
}

const std::string Data16 = record(0, 0x0000, counting(16));  // 00..0F at 0000h

// A record's bytes, checksum included, add up to 0 modulo 100h: 04+00+10+00+01+02+03+04 = 1Eh, so
// E2h closes it. ByteBehindChecksum and ShorterThanItsCount also add up to 0, so only the count
// can refuse them. The longest record is 1 + 2 * 260 = 521 characters, so inserting at 521 puts a
// byte between checksum and line end. In BaseIsReplacedNotAdded the type 02 base 0010h means 100h,
// and 100h + 10h gives 110h. The split literal behind \x01 keeps the digits after it out of the
// escape.
INSTANTIATE_TEST_SUITE_P(
    Firmware, RecordRules,
    testing::Values(
        RecordCase{"EmptyText", "", true, {}},
        RecordCase{"OnlyEndOfFile", eof(), true, {}},
        RecordCase{"OneDataRecord", Data16 + eof(), true, {{0, counting(16)}}},
        RecordCase{"NoEndOfFileNeeded", Data16, true, {{0, counting(16)}}},
        RecordCase{"LowerCaseDigits", ":0400100001020304e2\n", true, {{0x10, {1, 2, 3, 4}}}},
        RecordCase{"SpacesBetweenBytes", ":04 0010 00 01  02 03 04 E2 \n", true, {{0x10, {1, 2, 3, 4}}}},
        RecordCase{"LeadingSpacesAndTabs", " \t  :0400100001020304E2\n", true, {{0x10, {1, 2, 3, 4}}}},
        RecordCase{"TabsBetweenBytes", ":04\t0010\t\t00010203 04E2\n", true, {{0x10, {1, 2, 3, 4}}}},
        RecordCase{"SpaceDirectlyBehindColon", ": 0400100001020304E2\n", false, {}},
        RecordCase{"SpaceInsideAByte", ":0 400100001020304E2\n", false, {}},
        RecordCase{"ByteOrderMarkDropped", "\xEF\xBB\xBF:0400100001020304E2\n", true, {{0x10, {1, 2, 3, 4}}}},
        RecordCase{"ControlCharactersDropped", ":04001000\x01" "01020304E2\x7F\n", true, {{0x10, {1, 2, 3, 4}}}},
        RecordCase{"CrLfCrAndBlankLines", "\r\n\n" + std::string(":0400100001020304E2\r\n\r\n") +
                                              ":01001400AA41\r:00000001FF\r\n",
                   true, {{0x10, {1, 2, 3, 4, 0xAA}}}},
        RecordCase{"CommentLine", "# built by hand\n" + Data16, false, {}},
        RecordCase{"ColonAlone", ":\n", false, {}},
        RecordCase{"OddNumberOfDigits", ":0400100001020304E\n", false, {}},
        RecordCase{"NonHexCharacter", ":04001000010203G4E2\n", false, {}},
        RecordCase{"WrongChecksum", ":0400100001020304E3\n", false, {}},
        RecordCase{"ByteBehindChecksum", ":0400100001020304E200\n", false, {}},
        RecordCase{"LongestRecord", record(0, 0, counting(255)), true,
                   {{0, counting(64)}, {0x40, counting(64, 64)}, {0x80, counting(64, 128)},
                    {0xC0, counting(63, 192)}}},
        RecordCase{"LongestRecordAndOneByteMore", record(0, 0, counting(255)).insert(521, "00"), false, {}},
        RecordCase{"ShorterThanItsCount", ":0500100001020304E1\n", false, {}},
        RecordCase{"TruncatedBeforeChecksum", ":04001000010203\n", false, {}},
        RecordCase{"RecordType06", record(6, 0, {}), false, {}},
        RecordCase{"LaterBadLineDropsEverything", Data16 + ":0400100001020304E3\n", false, {}},
        RecordCase{"DataBehindEndOfFileIsRead", eof() + ":0400100001020304E2\n", true,
                   {{0x10, {1, 2, 3, 4}}}},
        RecordCase{"EndOfFileWithAddress", ":00001001EF\n", false, {}},
        RecordCase{"EndOfFileWithData", ":0100000100FE\n", false, {}},
        RecordCase{"EmptyDataRecord", ":00001000F0\n", true, {}},
        RecordCase{"ExtendedSegmentAddress", record(2, 0, {0x10, 0x00}) + record(0, 0x10, {7}), true,
                   {{0x10010, {7}}}},
        RecordCase{"ExtendedLinearAddress", record(4, 0, {0x00, 0x01}) + record(0, 0x10, {7}), true,
                   {{0x10010, {7}}}},
        RecordCase{"BaseIsReplacedNotAdded",
                   record(4, 0, {0x00, 0x01}) + record(2, 0, {0x00, 0x10}) + record(0, 0x10, {7}), true,
                   {{0x110, {7}}}},
        RecordCase{"ExtendedAddressWithOffset", record(4, 0x10, {0x00, 0x01}), false, {}},
        RecordCase{"ExtendedAddressOfThreeBytes", record(2, 0, {0x00, 0x01, 0x02}), false, {}},
        RecordCase{"StartAddressesIgnored", record(3, 0, {0, 0, 0x12, 0x34}) + record(5, 0, {0, 1, 2, 3}) +
                                                record(3, 0, {}) + Data16,
                   true, {{0, counting(16)}}},
        RecordCase{"StartSegmentAddressWithOffset", record(3, 0x0100, {0, 0, 0, 0}), false, {}},
        RecordCase{"StartLinearAddressWithOffset", record(5, 0x0001, {0, 0, 0, 0}), false, {}},
        RecordCase{"RecordDoesNotWrapItsPage", record(0, 0xFFF8, counting(16)), true,
                   {{0xFFF8, counting(16)}}},
        RecordCase{"LaterLineWins", record(0, 0x10, {1, 2, 3, 4}) + record(0, 0x11, {9, 8}), true,
                   {{0x10, {1, 9, 8, 4}}}},
        RecordCase{"RecordsOutOfOrderAreSorted", record(0, 0x14, {5, 6}) + record(0, 0x10, {1, 2, 3, 4}), true,
                   {{0x10, {1, 2, 3, 4, 5, 6}}}},
        RecordCase{"NulEndsTheText", Data16 + std::string(1, '\0') + "garbage", true, {{0, counting(16)}}}),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Slicing

struct SliceCase {
    const char* name;
    std::vector<Block> input;
    // Only borders are listed; the test compares the bytes with the input itself.
    std::vector<std::pair<std::uint32_t, int>> segments;  // address, size
};

void PrintTo(const SliceCase& row, std::ostream* out)
{
    *out << row.name;
}

class Slicing : public testing::TestWithParam<SliceCase> {};

// Checks three things for each row: the segment borders, that the same bytes given in reverse
// order end up in the same segments, and that each input byte is found at its own address.
TEST_P(Slicing, CutsEachRunFromItsStartIntoAtMost64Bytes)
{
    const SliceCase& row = GetParam();
    Firmware firmware;
    ASSERT_TRUE(loadText(firmware, hexText(row.input)).ok);
    std::vector<std::pair<std::uint32_t, int>> got;
    for (int k = 0; k < firmware.count(); ++k)
        got.emplace_back(static_cast<std::uint32_t>(firmware[k].address()), firmware[k].size());
    EXPECT_EQ(got, row.segments);
    expectWellFormed(firmware);

    // Records in reverse order must be merged to the same segments.
    std::vector<Block> pieces;
    // Cuts the input into pieces of at most 16 bytes. A block of 100 bytes gives six full pieces
    // and one of 4, where std::min keeps the end of the copy inside the block.
    for (const Block& block : row.input)
        for (std::size_t i = 0; i < block.data.size(); i += 16)
            pieces.push_back({block.address + static_cast<std::uint32_t>(i),
                              Bytes(block.data.begin() + static_cast<long>(i),
                                    block.data.begin() + static_cast<long>(std::min(i + 16, block.data.size())))});
    // Now each piece comes before its lower neighbour, so the loader has to join runs at their
    // front. The borders must still count from the lowest address of the finished run, not from
    // the piece that was read first.
    std::reverse(pieces.begin(), pieces.end());
    Firmware reversed;
    ASSERT_TRUE(loadText(reversed, hexText(pieces)).ok);
    EXPECT_EQ(describe(segmentsOf(reversed)), describe(segmentsOf(firmware)));

    // The bytes survive the cutting unchanged.
    for (const Block& block : row.input)
        for (std::size_t i = 0; i < block.data.size(); ++i) {
            const std::uint32_t address = block.address + static_cast<std::uint32_t>(i);
            bool seen = false;
            // Stops at the first segment that covers the address. Segments do not overlap, as
            // checked above, so no second one could hold it.
            for (int k = 0; k < firmware.count() && !seen; ++k) {
                const auto start = static_cast<std::uint32_t>(firmware[k].address());
                if (address >= start && address < start + static_cast<std::uint32_t>(firmware[k].size())) {
                    EXPECT_EQ(firmware[k][static_cast<int>(address - start)], block.data[i]);
                    seen = true;
                }
            }
            // Catches a byte that no segment covers; the comparison inside the loop would never
            // run for it and so could not fail.
            EXPECT_TRUE(seen) << std::hex << address;
        }
}

// Cuts are counted from the start of a run and not from multiples of 64: 150 bytes from 1010h are
// cut at 1050h and 1090h, which leaves 150 - 128 = 22. A gap of one byte is enough to start a new
// run, and it is not filled. A 64 KiB page border does not cut: 100 bytes from FFE0h give 64 there
// and 36 at 10020h.
INSTANTIATE_TEST_SUITE_P(
    Firmware, Slicing,
    testing::Values(
        SliceCase{"FullPageOf16ByteRecords", {{0, counting(256)}}, {{0, 64}, {0x40, 64}, {0x80, 64}, {0xC0, 64}}},
        SliceCase{"RunAndShortRun", {{0, counting(0x46)}, {0x100, counting(4)}}, {{0, 64}, {0x40, 6}, {0x100, 4}}},
        SliceCase{"CutsCountFromRunStart", {{0x1010, counting(150)}}, {{0x1010, 64}, {0x1050, 64}, {0x1090, 22}}},
        SliceCase{"ExactlySixtyFour", {{0x20, counting(64)}}, {{0x20, 64}}},
        SliceCase{"SingleBytesWithGaps", {{0, {1}}, {2, {2}}, {4, {3}}}, {{0, 1}, {2, 1}, {4, 1}}},
        SliceCase{"RunAcrossAPageBoundary", {{0xFFE0, counting(100)}}, {{0xFFE0, 64}, {0x10020, 36}}}),
    [](const testing::TestParamInfo<SliceCase>& info) { return std::string(info.param.name); });

// The limit applies to the distance between the lowest and the highest address: 1400000h is 20 *
// 1024 * 1024. One more and the load still reports Loaded but holds nothing, so a caller must ask
// isEmpty() and cannot rely on the result alone.
TEST(FirmwareLoading, AcceptsASpanOfExactly20MiBAndEmptiesAWiderOneWithSuccess)
{
    Firmware firmware;
    Loaded loaded = loadText(firmware, hexText({{0, {1}}, {0x1400000, {2}}}));
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.out, "");
    ASSERT_EQ(firmware.count(), 2);
    EXPECT_EQ(firmware[1].address(), 0x1400000);

    loaded = loadText(firmware, hexText({{0, {1}}, {0x1400001, {2}}}));
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.out, "");
    EXPECT_TRUE(firmware.isEmpty());
}

TEST(FirmwareLoading, EveryLoadStartsWithBaseAddressZeroAndAnEmptyFirmware)
{
    Firmware firmware;
    // The base record sets the upper half of the address to 0005h, so offset 10h lands at 50010h.
    ASSERT_TRUE(loadText(firmware, record(4, 0, {0x00, 0x05}) + record(0, 0x10, {1})).ok);
    EXPECT_EQ(firmware[0].address(), 0x50010);

    // No base record: the base of the previous load must not linger.
    ASSERT_TRUE(loadText(firmware, record(0, 0x10, {2})).ok);
    ASSERT_EQ(firmware.count(), 1);
    EXPECT_EQ(firmware[0].address(), 0x10);

    // A failed load leaves nothing behind, not even the earlier firmware.
    EXPECT_FALSE(loadText(firmware, "junk\n").ok);
    // The firmware held a segment at 10h until this load, so being empty shows that the failure
    // cleared it.
    EXPECT_TRUE(firmware.isEmpty());

    // A null text is an empty firmware.
    EXPECT_EQ(firmware.loadHexText(static_cast<const char*>(nullptr)), LoadResult::Loaded);
    EXPECT_TRUE(firmware.isEmpty());
}

TEST(FirmwareLoading, NotesAnEndOfFileRecordWhereverItStands)
{
    // The position of the end record does not matter, only that one was read. The last row shows
    // that a failed load reports none, although its end record stood before the bad line.
    const struct {
        const char* name;
        std::string text;
        bool ended;
    } rows[] = {
        {"empty text", "", false},
        {"only the end record", eof(), true},
        {"data without it", Data16, false},
        {"data and then the end record", Data16 + eof(), true},
        {"the end record before more data", eof() + Data16, true},
        {"the end record and then a bad line", eof() + "junk\n", false},
    };
    Firmware firmware;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous row's load must not linger: alternate with a text
        // that has the opposite answer.
        loadText(firmware, row.ended ? Data16 : eof());
        // Makes sure that the load before really left the opposite answer; otherwise the check
        // below could pass on a stale value.
        ASSERT_EQ(firmware.hasEndRecord(), !row.ended);
        loadText(firmware, row.text);
        EXPECT_EQ(firmware.hasEndRecord(), row.ended);
    }
}

// Segment addresses are signed 32-bit numbers, so FFFFFFF0h reads as -16. The last address is
// first + size - 1, here -16 + 16 - 1 = -1. Order and span follow the signed values, which decides
// what happens at the two borders tested further down.
TEST(FirmwareLoading, AddressesFromTheTopHalfAreNegativeButKeepTheirTrueLastAddress)
{
    Firmware firmware;
    ASSERT_TRUE(loadText(firmware, hexText({{0xFFFFFFF0u, counting(16)}})).ok);
    ASSERT_EQ(firmware.count(), 1);
    EXPECT_EQ(firmware[0].address(), -16);
    const Coverage coverage = firmware.coverage();
    EXPECT_EQ(coverage.first, -16);
    EXPECT_EQ(coverage.last, -1);  // FFFFFFFFh, not 0
    EXPECT_EQ(coverage.bytes, 16);

    // Far from FFFFFFFFh too: the span is that of the bytes, not reaching
    // up to address 0, so such a firmware is not dropped as too wide.
    ASSERT_TRUE(loadText(firmware, hexText({{0xF1000000u, counting(32)}})).ok);
    ASSERT_EQ(firmware.count(), 1);
    // From F1000000h up to address 0 would be 0F000000h, or 240 MiB, far over the limit of 20 MiB.
    // The load keeps its segment only if the span ends at the last byte, F100001Fh.
    EXPECT_EQ(firmware[0].address(), static_cast<std::int32_t>(0xF1000000u));
    EXPECT_EQ(firmware.coverage().last, static_cast<std::int32_t>(0xF100001Fu));

    // One record of 32 bytes from 7FFFFFF0h runs on to 80000000h, the lowest
    // address: a span of 4 GiB, too wide to load, never a run of 32 bytes.
    const auto oneRecordFrom = [](std::uint8_t upper) {
        // The base gives the upper half of the address: 7Fh leads to 7FFF0000h + FFF0h =
        // 7FFFFFF0h, so the 17th byte falls on 80000000h. With FFh the same record starts at
        // FFFFFFF0h and its 17th byte falls on 0.
        return record(4, 0, {upper, 0xFF}) + record(0, 0xFFF0, counting(32)) + eof();
    };
    EXPECT_TRUE(loadText(firmware, oneRecordFrom(0x7F)).ok);
    EXPECT_TRUE(firmware.isEmpty());
    // Across FFFFFFFFh the addresses run on from -1 to 0 without a gap.
    ASSERT_TRUE(loadText(firmware, oneRecordFrom(0xFF)).ok);
    ASSERT_EQ(firmware.count(), 1);
    EXPECT_EQ(firmware[0].address(), -16);
    // 16 bytes from -16 to -1 and 16 from 0 to 15 form one run, which fits into a single segment.
    EXPECT_EQ(firmware[0].size(), 32);
}

TEST(FirmwareLoading, HostileTextsFailCleanly)
{
    // The fixed seed gives the same garbage in each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string garbage(1u << 20, '\0');
    for (char& c : garbage)
        c = static_cast<char>(random() % 255 + 1);  // no NUL, so all of it is read
    // The zeros begin like a valid empty data record: count 00, address 0000, type 00, checksum
    // 00. It is the surplus behind the checksum that must be refused, here over 16 MiB of it.
    std::string longLine = ":" + std::string(16u << 20, '0');
    std::string cutLine = ":" + std::string(131082, '0');  // cut to 131,082 characters

    for (const std::string* text : {&garbage, &longLine, &cutLine}) {
        Firmware firmware;
        Loaded loaded = loadText(firmware, *text);
        EXPECT_EQ(loaded.result, LoadResult::FormatFailure);
        EXPECT_EQ(loaded.out, "");
        EXPECT_TRUE(firmware.isEmpty());
    }
}

// A changed digit alters its byte by at most 0Fh in the low place or F0h in the high place, never
// by a multiple of 100h, so the checksum cannot still fit. The valid record here: eight pairs of
// data bytes that each add up to FFh give 7F8h, the count 10h makes 808h, and F8h closes it at
// 900h.
TEST(FirmwareLoading, EverySingleCharacterChangeOfARecordFailsExceptLetterCase)
{
    // Changing one digit changes the checksum sum; anything but a digit, a
    // blank included, leaves a byte half written. Only the letter case of a
    // digit may change. A record written as tools write it, digits alone,
    // and one with blanks between them are read in two ways; both must
    // judge alike.
    const std::string valid = ":10 0000 00 0123456789ABCDEFfedcba9876543210 F8";
    Firmware firmware;
    ASSERT_TRUE(loadText(firmware, valid).ok);
    ASSERT_EQ(firmware.count(), 1);

    for (const std::string compact : {":1000000001234567 89ABCDEFFEDCBA98 76543210F8",
                                      ":100000000123456789ABCDEFFEDCBA9876543210F8"}) {
        SCOPED_TRACE(compact);
        int loads = 0;
        CoutCapture capture;
        // Starts behind the colon. Blanks in the text are skipped, since only the digits are to be
        // changed, but a blank does serve as one of the replacements.
        for (std::size_t at = 1; at < compact.size(); ++at) {
            if (compact[at] == ' ')
                continue;
            for (int c = 0x20; c < 0x7F; ++c) {
                if (c == compact[at])
                    continue;
                std::string changed = compact;
                changed[at] = static_cast<char>(c);
                // c differs from the character it replaces, so an equal lower-case form can only
                // mean the other case of the same letter.
                const bool caseOnly = std::isxdigit(c) && std::tolower(c) == std::tolower(compact[at]);
                ++loads;
                Firmware other;
                const LoadResult result = other.loadHexText(changed);
                EXPECT_EQ(result, caseOnly ? LoadResult::Loaded : LoadResult::FormatFailure)
                    << "'" << static_cast<char>(c) << "' at " << at;
                if (result == LoadResult::Loaded) {
                    // An accepted change must also give the same bytes, not merely load.
                    EXPECT_EQ(describe(segmentsOf(other)), describe(segmentsOf(firmware)));
                }
            }
        }
        EXPECT_EQ(capture.text(), "");
        // Guards against a loop that skips its work and passes unnoticed: 42 digits with 94
        // replacements each make 3948 loads.
        EXPECT_GT(loads, 3000);
    }
}

TEST(FirmwareLoading, AnOverlongLineIsCutBeforeItIsParsed)
{
    // Runs of spaces shrink to one, so padding by spaces alone never makes a
    // line long.
    Firmware firmware;
    EXPECT_TRUE(loadText(firmware, ":04" + std::string(200000, ' ') + "00100001020304E2\n").ok);
    EXPECT_EQ(firmware.count(), 1);

    // A dropped control character between two spaces keeps both, so this
    // record stretches as far as wanted. Whatever stands behind the first
    // 131,082 characters is lost, here the checksum.
    auto spread = [](int spaces) {
        // The fixed parts are 15 characters here and 4 in 04E2, and each round leaves one space
        // once the control character is dropped. The cleaned line is therefore 19 characters
        // longer than the number of spaces.
        std::string text = ":04001000010203";
        for (int i = 0; i < spaces; ++i)
            text += " \x01";
        return text + "04E2\n";
    };
    // 131,082 - 19 spaces make a line of exactly 131,082 characters, which is read whole. With one
    // more space the final 2 is cut off, the checksum is half a byte, and the load fails.
    EXPECT_TRUE(loadText(firmware, spread(131082 - 19)).ok);
    EXPECT_FALSE(loadText(firmware, spread(131082 - 18)).ok);
}

// ---------------------------------------------------------------------------
// Files

TEST(FirmwareFile, MissingFileAndDirectoryAreOpenFailures)
{
    TempDir dir;
    for (const std::string& path : {dir.file("nothing.hex"), dir.path()}) {
        Firmware firmware;
        // Loaded beforehand, so that the empty firmware below shows the failed open clearing the
        // old content and not just a fresh object.
        ASSERT_TRUE(loadText(firmware, Data16).ok);
        Loaded loaded = loadFile(firmware, path);
        EXPECT_EQ(loaded.result, LoadResult::OpenFailure) << path;
        EXPECT_EQ(loaded.out, "");
        EXPECT_TRUE(firmware.isEmpty());
    }
    Firmware firmware;
    EXPECT_EQ(firmware.loadHexFile(static_cast<const char*>(nullptr)), LoadResult::OpenFailure);
}

// Both files give an empty firmware and the result Loaded. Only hasEndRecord() tells a file that
// is properly ended from one without any content.
TEST(FirmwareFile, AnEmptyFileLoadsLikeOneHoldingOnlyTheEndRecord)
{
    TempDir dir;
    Firmware firmware;
    Loaded loaded = loadFile(firmware, dir.write("eof.hex", eof()));
    EXPECT_TRUE(loaded.ok);
    EXPECT_TRUE(firmware.isEmpty());
    EXPECT_TRUE(firmware.hasEndRecord());

    loaded = loadFile(firmware, dir.write("zero.hex", ""));
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.out, "");
    EXPECT_TRUE(firmware.isEmpty());
    EXPECT_FALSE(firmware.hasEndRecord());
}

TEST(FirmwareFile, SixteenMiBIsTheFirstSizeRefused)
{
    TempDir dir;
    const std::string body = record(0, 0x20, {0xAB}) + eof();
    // The padding consists of blank lines, which the loader skips, so the size alone decides. The
    // text is 16,777,215 bytes long, one less than 16 MiB, and the line end added for the second
    // file reaches the limit exactly.
    std::string text = body + std::string(16777215 - body.size(), '\n');
    const std::string largest = dir.write("largest.hex", text);
    const std::string tooLarge = dir.write("too-large.hex", text + "\n");

    Firmware firmware;
    Loaded loaded = loadFile(firmware, largest);
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.out, "");
    ASSERT_EQ(firmware.count(), 1);
    EXPECT_EQ(firmware[0].address(), 0x20);

    loaded = loadFile(firmware, tooLarge);
    EXPECT_EQ(loaded.result, LoadResult::SizeExceeded);
    EXPECT_EQ(loaded.out, "");
    // The refused file starts with the same good record as the accepted one, so nothing of it may
    // be kept, nor anything of the load before.
    EXPECT_TRUE(firmware.isEmpty());
}

TEST(FirmwareFile, BinaryFileWithNulBytesEndsAtTheFirstNul)
{
    TempDir dir;
    // The length 3 is given because the constructor would otherwise stop at the leading NUL. Read
    // past that NUL, the line with junk would make the load fail, so success shows that reading
    // stopped there.
    const std::string path = dir.write("nul.hex", Data16 + std::string("\0\x01\x02", 3) + "junk\n");
    Firmware firmware;
    EXPECT_TRUE(loadFile(firmware, path).ok);
    EXPECT_EQ(firmware.count(), 1);
}

TEST(FirmwareFile, AFileReadInPiecesLoadsLikeTheSameTextInMemory)
{
    // About 1.5 MB of records in every line form the reader accepts, so that
    // the ends of the pieces the file is read in fall everywhere: inside
    // bytes, between CR and LF, inside runs of spaces and dropped bytes.
    std::mt19937 random(5);
    // One is chosen per record by i % 5, so the kinds of line end alternate all through the text.
    const char* const ends[] = {"\n", "\r\n", "\r", "\n\n", " \t\r\n"};
    std::string text = "\xEF\xBB\xBF";
    std::uint32_t address = 0;
    for (int i = 0; i < 25000; ++i) {
        if (address >> 16 != (address + 64) >> 16)
            text += record(4, 0, {static_cast<UInt08>((address + 64) >> 24), static_cast<UInt08>((address + 64) >> 16)});
        const int n = 1 + static_cast<int>(random() % 32);
        std::string rec = record(0, static_cast<int>(address & 0xFFFF), counting(n, i));
        // The line end that record() adds is removed, so that one of the forms above can take its
        // place.
        rec.pop_back();  // its line end
        if (i % 7 == 0)
            rec.insert(3, "  \x01 ");  // blanks and a dropped byte between two bytes
        text += (i % 5 == 0 ? "\t  " : "") + rec + ends[i % 5];
        // Every third record is followed by a gap of 5 bytes, which starts a new run. This keeps
        // the result from collapsing into a few long runs and gives the comparison many borders to
        // check.
        address += static_cast<std::uint32_t>(n + (i % 3 == 0 ? 5 : 0));
    }
    // Keeps the test meaningful if the generator is changed: a short text might be read in one
    // piece and would prove nothing about the joints between pieces.
    ASSERT_GT(text.size(), 1000000u);

    Firmware inMemory;
    ASSERT_TRUE(loadText(inMemory, text).ok);
    TempDir dir;
    Firmware fromFile;
    Loaded loaded = loadFile(fromFile, dir.write("pieces.hex", text));
    ASSERT_TRUE(loaded.ok) << loaded.out;
    EXPECT_GT(fromFile.count(), 1000);
    EXPECT_EQ(describe(segmentsOf(fromFile)), describe(segmentsOf(inMemory)));

    // A NUL far into the file still ends the text there.
    Firmware cut;
    // Cuts just behind the last line feed at or before position 700,000, so head holds whole lines
    // only and loads without an error of its own. What follows the NUL is valid records too, so a
    // reader that went on would not fail but would deliver more segments than headOnly.
    const std::string head = text.substr(0, text.rfind('\n', 700000) + 1);
    ASSERT_TRUE(loadFile(cut, dir.write("nul.hex", head + std::string(1, '\0') + text.substr(head.size()))).ok);
    Firmware headOnly;
    ASSERT_TRUE(loadText(headOnly, head).ok);
    EXPECT_EQ(describe(segmentsOf(cut)), describe(segmentsOf(headOnly)));
}

// A pipe cannot tell its size in advance, so the loader has to read until the end of the data. The
// end record is the last line written, and finding it shows that nothing was cut off.
TEST(FirmwareFile, APipeWithoutLengthIsReadUpToTheLimit)
{
    TempDir dir;
    const std::string path = dir.file("pipe.hex");
    FilledFifo fifo(path, Data16 + eof());
    ASSERT_TRUE(fifo.ready());
    Firmware firmware;
    Loaded loaded = loadFile(firmware, path);
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.out, "");
    EXPECT_EQ(firmware.count(), 1);
    EXPECT_TRUE(firmware.hasEndRecord());
}

// The digest is taken only when asked for, and then of every byte of the
// file, a file with a length or a pipe without one.
TEST(FirmwareFile, TakesTheDigestOfEveryByteOnlyWhenAsked)
{
    TempDir dir;
    const std::string text = Data16 + eof();
    Sha256 expected;
    // The reference digest is computed from the text in memory, separately from the loader, and
    // covers line ends and the end record as well as the data.
    expected.add(text.data(), text.size());
    const std::string digest = expected.hexDigest();
    struct Case {
        bool pipe;
        FileDigest wanted;
        std::string digest;
    };
    const Case cases[] = {
        {false, FileDigest::Take, digest},
        {false, FileDigest::Skip, ""},
        {true, FileDigest::Take, digest},
        {true, FileDigest::Skip, ""},
    };
    // Numbers the pipes, so that each pipe case gets a path of its own in the shared directory.
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pipe ? "pipe" : "file") + (c.wanted == FileDigest::Take ? ", take" : ", skip"));
        Firmware firmware;
        LoadResult result = LoadResult::OpenFailure;
        if (c.pipe) {
            const std::string path = dir.file("pipe" + std::to_string(++made) + ".hex");
            // The pipe lives only to the end of this block, so the load has to happen inside it.
            FilledFifo fifo(path, text);
            ASSERT_TRUE(fifo.ready());
            result = firmware.loadHexFile(path, c.wanted);
        } else
            result = firmware.loadHexFile(dir.write("fw.hex", text), c.wanted);
        EXPECT_EQ(result, LoadResult::Loaded);
        EXPECT_EQ(firmware.fileSha256(), c.digest);
        // A failed load forgets the digest of the load before it.
        EXPECT_EQ(firmware.loadHexFile(dir.file("missing.hex"), FileDigest::Take), LoadResult::OpenFailure);
        // Holds even though the failing call asked for a digest: a file that was not opened has
        // none, and an old value would pass for that of the wrong file.
        EXPECT_EQ(firmware.fileSha256(), "");
    }
}

TEST(FirmwareFile, AFileThatReportsNoSizeIsReadToItsEnd)
{
    // The kernel's files report a size of 0 whatever they hold.
    struct stat info {};
    ASSERT_EQ(::stat("/proc/self/maps", &info), 0);
    ASSERT_EQ(info.st_size, 0);
    Firmware firmware;
    // The lines of this file are not hex records, so a format failure proves that they were read.
    // A loader that believed the size of 0 would report Loaded with an empty firmware.
    EXPECT_EQ(loadFile(firmware, "/proc/self/maps").result, LoadResult::FormatFailure);
}

// ---------------------------------------------------------------------------
// Files written by real tools

namespace {

// Binary data as a program image holds it, with a marked plate inside.
Bytes firmwareData(std::size_t size, std::size_t platePosition)
{
    // Seeded with a constant, so the images are the same in each run. The plate is written last,
    // over the random data and the filled areas, and platePosition must leave room for its 14
    // bytes before the end of the data.
    std::mt19937 random(2024);
    Bytes data(size);
    for (UInt08& byte : data)
        byte = static_cast<UInt08>(random());
    // Runs of erased and zeroed bytes, as in real images.
    if (size >= 0x1300) {
        std::fill(data.begin() + 0x800, data.begin() + 0xC00, 0xFF);
        std::fill(data.begin() + 0x1000, data.begin() + 0x1300, 0x00);
    }
    const Bytes plate = marked(PlateA90170);
    std::copy(plate.begin(), plate.end(), data.begin() + static_cast<long>(platePosition));
    return data;
}

// Both ends are inclusive, as srec_info prints them, so a range holds last - first + 1 bytes.
struct Range {
    long first;
    long last;
};

// The data ranges srec_info reports ("Data:   01FFF0 - 02011B" and the
// lines below it).
std::vector<Range> srecInfoRanges(const std::string& output)
{
    std::vector<Range> ranges;
    // Matches two hex numbers joined by a spaced hyphen wherever they stand, so the label before
    // the first range and the indentation of later lines need no handling.
    const std::regex pair("([0-9A-Fa-f]+) - ([0-9A-Fa-f]+)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), pair); it != std::sregex_iterator(); ++it)
        ranges.push_back({std::stol((*it)[1].str(), nullptr, 16), std::stol((*it)[2].str(), nullptr, 16)});
    return ranges;
}

}  // namespace

struct ToolCase {
    const char* name;
    // Makes out.hex in the directory from the files a.bin and b.bin.
    std::vector<std::vector<std::string>> commands;
};

void PrintTo(const ToolCase& row, std::ostream* out)
{
    *out << row.name;
}

class ToolFiles : public testing::TestWithParam<ToolCase> {};

// Uses the installed tools as a second opinion: objcopy turns the same hex file back into a binary
// to compare the bytes, and srec_info reports the ranges to compare the coverage.
TEST_P(ToolFiles, ImageAndCoverageAgreeWithTheTools)
{
    const std::string objcopy = findTool("objcopy");
    const std::string srecCat = findTool("srec_cat");
    const std::string srecInfo = findTool("srec_info");
    if (objcopy.empty() || srecCat.empty() || srecInfo.empty())
        GTEST_SKIP() << "objcopy, srec_cat or srec_info is not installed";

    TempDir dir;
    // Large enough that the loader reads the file in several pieces.
    const Bytes a = firmwareData(300000, 0x29123);
    // The plate starts at 1995 and only 2000 bytes are written, so just 5 bytes of the marker
    // reach b.bin. The plate in a.bin stays the only one, which typePlate() needs to return it.
    const Bytes b = firmwareData(3000, 1995);
    dir.write("a.bin", std::string(a.begin(), a.end()));
    dir.write("b.bin", std::string(b.begin(), b.begin() + 2000));  // b's copy of the marker is cut off

    // Taken by value, because the first word is replaced by the path of the tool found on this
    // machine. Each word other than objcopy stands for srec_cat. The commands run in the temporary
    // directory, so their plain file names refer to files there.
    for (std::vector<std::string> command : GetParam().commands) {
        command[0] = command[0] == "objcopy" ? objcopy : srecCat;
        ProcessResult made = runProcess(command, 30, dir.path());
        ASSERT_EQ(made.status, 0) << made.out << made.err;
    }

    Firmware firmware;
    Loaded loaded = loadFile(firmware, dir.file("out.hex"));
    ASSERT_TRUE(loaded.ok) << loaded.out;
    expectWellFormed(firmware);

    ProcessResult extracted = runProcess(
        {objcopy, "-I", "ihex", "-O", "binary", "--gap-fill", "0xFF", "out.hex", "out.bin"}, 30, dir.path());
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    const std::string bin = readFile(dir.file("out.bin"));
    // The gap filler given to objcopy must be the one imageOf uses, or images with gaps would
    // differ. EXPECT_TRUE on the comparison avoids printing some 300,000 bytes when they do.
    EXPECT_TRUE(imageOf(firmware) == Bytes(bin.begin(), bin.end()));

    ProcessResult info = runProcess({srecInfo, "out.hex", "-intel"}, 30, dir.path());
    ASSERT_EQ(info.status, 0) << info.err;
    const std::vector<Range> ranges = srecInfoRanges(info.out);
    ASSERT_FALSE(ranges.empty()) << info.out;
    long bytes = 0;
    for (const Range& range : ranges)
        bytes += range.last - range.first + 1;
    const Coverage coverage = firmware.coverage();
    // The ranges are taken in the order printed, so the front one holds the lowest address and the
    // back one the highest.
    EXPECT_EQ(coverage.first, ranges.front().first);
    EXPECT_EQ(coverage.last, ranges.back().last);
    EXPECT_EQ(coverage.bytes, bytes);

    CoutCapture capture;
    const PexTypePlate plate = firmware.typePlate();
    EXPECT_EQ(capture.text(), "");
    EXPECT_TRUE(plate == PexTypePlate(PlateA90170));
}

// The offsets are chosen so that data crosses 64 KiB borders at uneven places, as with FFF3h and
// blocks of 255 bytes. A line length of 44 leaves room for 16 data bytes, since 1 + 2 * (5 + 16) =
// 43, and 76 leaves room for 32, with 75. Blocks of 7 bytes never line up with the 64-byte
// segments.
INSTANTIATE_TEST_SUITE_P(
    Firmware, ToolFiles,
    testing::Values(
        // objcopy writes extended segment addresses (02) and a start address (03).
        ToolCase{"ObjcopyAtZero", {{"objcopy", "-I", "binary", "-O", "ihex", "a.bin", "out.hex"}}},
        ToolCase{"ObjcopyShifted",
                 {{"objcopy", "-I", "binary", "-O", "ihex", "--change-addresses", "0x1F000", "a.bin", "out.hex"}}},
        // srec_cat writes extended linear addresses (04).
        ToolCase{"SrecCat16ByteLines",
                 {{"srec_cat", "a.bin", "-binary", "-offset", "0x2FF00", "-o", "out.hex", "-intel",
                   "-line-length=44"}}},
        ToolCase{"SrecCat32ByteLinesTwoRegions",
                 {{"srec_cat", "a.bin", "-binary", "-offset", "0x10000", "b.bin", "-binary", "-offset", "0x80005",
                   "-o", "out.hex", "-intel", "-line-length=76"}}},
        ToolCase{"SrecCat255ByteBlocks",
                 {{"srec_cat", "a.bin", "-binary", "-offset", "0xFFF3", "-o", "out.hex", "-intel",
                   "-Output_Block_Size=255"}}},
        ToolCase{"SrecCat7ByteBlocks",
                 {{"srec_cat", "a.bin", "-binary", "-o", "out.hex", "-intel", "-Output_Block_Size=7"}}}),
    [](const testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Identity

struct PlateCase {
    const char* name;
    std::vector<Block> image;
    std::vector<Bytes> found;  // the plates found, in address order
};

void PrintTo(const PlateCase& row, std::ostream* out)
{
    *out << row.name;
}

class TypePlateSearch : public testing::TestWithParam<PlateCase> {};

// plateSearch() lists each valid plate behind a marker, while typePlate() returns one only if it
// is the single one. With none or several it gives an invalid plate, even when the several are
// identical.
TEST_P(TypePlateSearch, FindsExactlyTheOnePlate)
{
    const PlateCase& row = GetParam();
    Firmware firmware;
    ASSERT_TRUE(loadText(firmware, hexText(row.image)).ok);
    const PlateSearch& search = firmware.plateSearch();
    // Must end the test on a mismatch, because the loop below indexes search.found by the expected
    // count.
    ASSERT_EQ(search.found.size(), row.found.size());
    for (std::size_t k = 0; k < row.found.size(); ++k)
        EXPECT_TRUE(search.found[k] == PexTypePlate(row.found[k])) << "plate " << k + 1;
    EXPECT_EQ(search.isUnique(), row.found.size() == 1);
    const PexTypePlate plate = firmware.typePlate();
    EXPECT_EQ(plate.isValid(), row.found.size() == 1);
    if (row.found.size() == 1) {
        EXPECT_TRUE(plate == PexTypePlate(row.found.front()));
    }
}

const Bytes Marked = marked(PlateA90170);
const Bytes PlateB = {0xA0, 0x12, 0x34, 0x25, 0xB0, 0x00, 0x01};  // A01234 V2.5 B00001
const std::vector<Bytes> One = {PlateA90170};

// With 60 bytes in front the marker starts 4 bytes before the cut at 64; with 55 in front it ends
// at 62 and the cut falls into the plate. In the overlap row a later record writes 56h, the
// marker's first letter, at 4Ah, and this lone letter must not mislead the search. A missing byte
// is never bridged: PlateByteInGap lacks only the version at address 10. Behind a marker followed
// by a second marker, the search has to go on to the second.
INSTANTIATE_TEST_SUITE_P(
    Firmware, TypePlateSearch,
    testing::Values(
        PlateCase{"AtPositionZero", {{0, concat({Marked, counting(40)})}}, One},
        PlateCase{"ExactlyFourteenBytes", {{0x100, Marked}}, One},
        PlateCase{"InTheMiddle", {{0x2000, concat({counting(100), Marked, counting(100)})}}, One},
        // Segments hold 64 bytes: these cross from one segment into the next.
        PlateCase{"MarkerAcrossSegments", {{0, concat({counting(60), Marked, counting(10)})}}, One},
        PlateCase{"PlateAcrossSegments", {{0, concat({counting(55), Marked, counting(10)})}}, One},
        PlateCase{"AcrossSegmentsAfterAnOverlap", {{0x40, concat({counting(60), Marked})}, {0x4A, {0x56}}}, One},
        PlateCase{"MarkerFollowedByMarker", {{0, concat({bytesOf(Marker), Marked})}}, One},
        PlateCase{"MarkerCutByGap", {{0, bytesOf("Viv")}, {4, concat({bytesOf("raz"), PlateA90170})}}, {}},
        PlateCase{"PlateByteInGap", {{0, Bytes(Marked.begin(), Marked.begin() + 10)}, {11, {0xB9, 0x00, 0x60}}},
                  {}},
        PlateCase{"PlatePastTheEnd", {{0, concat({counting(5), Bytes(Marked.begin(), Marked.end() - 1)})}}, {}},
        PlateCase{"InvalidPlateBehindMarker", {{0, concat({bytesOf(Marker), Bytes{0x99, 1, 2, 3, 4, 5, 6}})}}, {}},
        PlateCase{"PlatesInSeparateRuns", {{0, Marked}, {0x10000, counting(8)}}, One},
        PlateCase{"TwoIdenticalPlates", {{0, concat({Marked, counting(3), Marked})}}, {PlateA90170, PlateA90170}},
        PlateCase{"ThreePlatesInOrder",
                  {{0, Marked}, {0x40, concat({bytesOf(Marker), PlateB})}, {0x200000, Marked}},
                  {PlateA90170, PlateB, PlateA90170}},
        PlateCase{"ShortImage", {{0, counting(10)}}, {}}),
    [](const testing::TestParamInfo<PlateCase>& info) { return std::string(info.param.name); });

TEST(FirmwareIdentity, EmptyFirmwareHasNoPlateAndInvalidCoverage)
{
    Firmware firmware;
    CoutCapture capture;
    EXPECT_TRUE(firmware.plateSearch().found.empty());
    EXPECT_FALSE(firmware.typePlate().isValid());
    EXPECT_EQ(firmware.typeCode(), "A-----_V--_B-----");
    EXPECT_EQ(capture.text(), "");
    const Coverage coverage = firmware.coverage();
    // INT_MIN in all three fields marks the absence of any coverage. Zero would not do, since 0 is
    // a valid first address.
    EXPECT_EQ(coverage.first, INT_MIN);
    EXPECT_EQ(coverage.last, INT_MIN);
    EXPECT_EQ(coverage.bytes, INT_MIN);
}

TEST(FirmwareIdentity, ThePlatesAreThoseOfTheLatestLoad)
{
    Firmware firmware;
    ASSERT_TRUE(loadText(firmware, hexText({{0, Marked}})).ok);
    ASSERT_TRUE(firmware.typePlate().isValid());
    // Two ways of losing a plate are tested: here a failed load, below a successful load of an
    // image without one. In both cases the result of the earlier search must not remain.
    EXPECT_FALSE(loadText(firmware, "junk\n").ok);
    EXPECT_TRUE(firmware.plateSearch().found.empty());

    ASSERT_TRUE(loadText(firmware, hexText({{0, Marked}})).ok);
    ASSERT_TRUE(loadText(firmware, hexText({{0, counting(20)}})).ok);
    EXPECT_TRUE(firmware.plateSearch().found.empty());
    EXPECT_FALSE(firmware.typePlate().isValid());
}

TEST(FirmwareIdentity, CoverageCountsBytesAcrossGaps)
{
    Firmware firmware;
    ASSERT_TRUE(loadText(firmware, hexText({{0, counting(16)}, {0x100, counting(4)}})).ok);
    const Coverage coverage = firmware.coverage();
    EXPECT_EQ(coverage.first, 0);
    EXPECT_EQ(coverage.last, 0x103);
    // Only bytes present are counted, 16 + 4, although the addresses from 0 to 103h span 260.
    EXPECT_EQ(coverage.bytes, 20);
}

TEST(FirmwareIdentity, TypeCodeIsMadeOfThePlatesParts)
{
    Firmware firmware;
    ASSERT_TRUE(loadText(firmware, hexText({{0x40, concat({counting(3), bytesOf(Marker), PlateB})}})).ok);
    CoutCapture capture;
    // The version byte 25h appears as its two digits without the point, V25, and the parts are
    // joined by underscores. The empty firmware's code above has the same shape with dashes for
    // digits.
    EXPECT_EQ(firmware.typeCode(), "A01234_V25_B00001");
    EXPECT_EQ(capture.text(), "");
}

struct QualificationCase {
    const char* name;
    std::vector<Block> firmware;
    Bytes device;  // seven plate bytes; empty: the device did not answer
    QualificationResult result;
};

void PrintTo(const QualificationCase& row, std::ostream* out)
{
    *out << row.name;
}

class Qualification : public testing::TestWithParam<QualificationCase> {};

TEST(QualificationResult, KeepsTheNumbersTheUploadsDiagnosticsAreKnownBy)
{
    // The numbers are written out here, so inserting or reordering an enumerator fails this test
    // instead of quietly renumbering the results behind it.
    const std::vector<std::pair<QualificationResult, int>> numbers = {
        {QualificationResult::DeviceSilent, 0},     {QualificationResult::EmptyFirmware, 1},
        {QualificationResult::AnonymousFirmware, 2}, {QualificationResult::OtherBoard, 3},
        {QualificationResult::DeviceInLoader, 4},   {QualificationResult::OtherApplication, 5},
        {QualificationResult::OlderVersion, 6},     {QualificationResult::NewerVersion, 7},
        {QualificationResult::SameVersion, 8},
    };
    for (const auto& [result, number] : numbers)
        EXPECT_EQ(static_cast<int>(result), number);
}

TEST_P(Qualification, DecidesTheFitForTheDevice)
{
    const QualificationCase& row = GetParam();
    Firmware firmware;
    ASSERT_TRUE(loadText(firmware, hexText(row.firmware)).ok);
    // A default plate stands for a device that gave no answer; an empty byte list in the row
    // selects it.
    const PexTypePlate device = row.device.empty() ? PexTypePlate() : PexTypePlate(row.device);
    CoutCapture capture;
    EXPECT_EQ(firmware.checkQualificationFor(device), row.result);
    EXPECT_EQ(capture.text(), "");
}

const std::vector<Block> FirmwareV10 = {{0, concat({counting(32), Marked})}};
using R = QualificationResult;

// The rows also fix the order of the checks. A silent device is reported before an empty firmware,
// and another board before the loader, so the loader plate with B90061 gives OtherBoard and with
// B90060 DeviceInLoader. Two plates in the firmware count as no identity at all. Older and newer
// describe the firmware: its V1.0 is older than a device with 11h or 20h, and newer than one with
// 09h.
INSTANTIATE_TEST_SUITE_P(
    Firmware, Qualification,
    testing::Values(
        QualificationCase{"DeviceSilent", FirmwareV10, {}, R::DeviceSilent},
        QualificationCase{"DeviceSilentBeatsEmptyFirmware", {}, {}, R::DeviceSilent},
        QualificationCase{"EmptyFirmware", {}, {0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00, 0x60}, R::EmptyFirmware},
        QualificationCase{"AnonymousFirmware", {{0, counting(32)}}, {0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00, 0x60},
                          R::AnonymousFirmware},
        QualificationCase{"AmbiguousFirmware", {{0, concat({Marked, Marked})}},
                          {0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00, 0x60}, R::AnonymousFirmware},
        QualificationCase{"OtherBoard", FirmwareV10, {0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00, 0x61}, R::OtherBoard},
        QualificationCase{"LoaderOfOtherBoard", FirmwareV10, {0xA0, 0x00, 0x10, 0x10, 0xB9, 0x00, 0x61},
                          R::OtherBoard},
        QualificationCase{"LoaderOfSameBoard", FirmwareV10, {0xA0, 0x00, 0x10, 0x10, 0xB9, 0x00, 0x60},
                          R::DeviceInLoader},
        QualificationCase{"OtherApplication", FirmwareV10, {0xA9, 0x01, 0x71, 0x10, 0xB9, 0x00, 0x60},
                          R::OtherApplication},
        QualificationCase{"FirmwareOlder", FirmwareV10, {0xA9, 0x01, 0x70, 0x11, 0xB9, 0x00, 0x60},
                          R::OlderVersion},
        QualificationCase{"FirmwareOlderByMajor", FirmwareV10, {0xA9, 0x01, 0x70, 0x20, 0xB9, 0x00, 0x60},
                          R::OlderVersion},
        QualificationCase{"FirmwareNewer", FirmwareV10, {0xA9, 0x01, 0x70, 0x09, 0xB9, 0x00, 0x60},
                          R::NewerVersion},
        QualificationCase{"SameVersion", FirmwareV10, {0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00, 0x60},
                          R::SameVersion}),
    [](const testing::TestParamInfo<QualificationCase>& info) { return std::string(info.param.name); });
