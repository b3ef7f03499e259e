// Intel HEX loading and firmware identity.
//
// A load runs in four stages: the file is read whole; the text is cut into
// cleaned-up lines; every line is parsed as one record; the data records are
// merged into one dense image (later lines win) and cut into segments of at
// most 64 bytes, the unit the upload writes with one bus message.
//
// Memory matters here: a file just under the 16 MiB limit holds some 360,000
// records. The records are therefore collected in one byte pool with a small
// index entry each instead of one heap block per record, the file buffer is
// released before the image is built, and the final segments are counted
// before they are made.
#include "Firmware.h"

#include "Helpers.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

// ---------------------------------------------------------------------------
// MemSegment

MemSegment::MemSegment(int address, int size, const UInt08* source)
{
    if (size <= 0)
        return;  // empty: address 0, no bytes
    start = address;
    siz = size;
    bytes = new UInt08[static_cast<std::size_t>(size)]();
    if (source != nullptr)
        std::memcpy(bytes, source, static_cast<std::size_t>(size));
}

MemSegment::MemSegment(const MemSegment& other)
    : MemSegment(other.start, other.siz, other.bytes)
{
}

MemSegment& MemSegment::operator=(const MemSegment& other)
{
    if (this != &other) {
        MemSegment copy(other);
        *this = std::move(copy);
    }
    return *this;
}

MemSegment::MemSegment(MemSegment&& other) noexcept
    : start(other.start), bytes(other.bytes), siz(other.siz)
{
    other.start = 0;
    other.bytes = nullptr;
    other.siz = 0;
}

MemSegment& MemSegment::operator=(MemSegment&& other) noexcept
{
    if (this != &other) {
        delete[] bytes;
        start = other.start;
        bytes = other.bytes;
        siz = other.siz;
        other.start = 0;
        other.bytes = nullptr;
        other.siz = 0;
    }
    return *this;
}

MemSegment::~MemSegment()
{
    delete[] bytes;
}

void MemSegment::setEmpty()
{
    delete[] bytes;
    bytes = nullptr;
    start = 0;
    siz = 0;
}

UInt08& MemSegment::operator[](int index)
{
    assert(index >= 0 && index < siz);
    return bytes[index];
}

UInt08 MemSegment::operator[](int index) const
{
    assert(index >= 0 && index < siz);
    return bytes[index];
}

// ---------------------------------------------------------------------------
// Loading

namespace {

// Files from 16 MiB on are refused before they are read.
constexpr long MaxFileSize = 16L * 1024 * 1024;
// A wider span would need a dense image beyond 40 MB; such a file loads as an
// empty firmware.
constexpr std::int64_t MaxSpan = 0x1400000;
// The longest line kept; anything longer is no valid record anyway.
constexpr int MaxLine = 131082;
// Byte count, two address bytes, type, 255 data bytes and the checksum.
constexpr int MaxRecordBytes = 1 + 2 + 1 + 255 + 1;

// The extended base address of types 02 and 04; lives across the lines of
// one load and starts at 0 with every load.
int baseAdress = 0;
// The line being built; static so that a 128 KiB line never touches the heap.
char line[MaxLine + 1];

// Where one record's data bytes sit in the pool. Holds address and size like
// a MemSegment, without a heap block of its own.
struct RecordRun {
    int start;
    int siz;
    std::uint32_t offset;
    int address() const { return start; }
    int size() const { return siz; }
};

// The data records of one text, in the order of their lines.
struct Chunks {
    std::vector<RecordRun> runs;
    std::vector<UInt08> pool;
    const UInt08* data(const RecordRun& run) const { return pool.data() + run.offset; }
};

// One parsed data record; count 0 for every other record type.
struct HexRecord {
    int address = 0;
    int count = 0;
    UInt08 data[255];
};

// Lowest address, highest address and number of bytes. The highest address
// is kept in 64 bits: a run that ends past 0x7FFFFFFF must not overflow.
struct Span {
    std::int64_t first = PexInvalid;
    std::int64_t last = PexInvalid;
    std::int64_t bytes = PexInvalid;
};

// Character classes, looked up instead of tested: a 16 MiB file runs some
// 16 million characters through the two loops below.
struct CharTables {
    signed char hex[256];  // digit value, -1 for anything else
    bool plain[256];       // printable and not a space: taken as it is
    constexpr CharTables() : hex(), plain()
    {
        for (int c = 0; c < 256; ++c) {
            hex[c] = -1;
            plain[c] = c > 0x20 && c < 0x7F;
        }
        for (int c = '0'; c <= '9'; ++c)
            hex[c] = static_cast<signed char>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) {
            hex[c] = static_cast<signed char>(c - 'A' + 10);
            hex[c + 'a' - 'A'] = static_cast<signed char>(c - 'A' + 10);
        }
    }
};
constexpr CharTables charTables;

int hexValue(char c)
{
    return charTables.hex[static_cast<unsigned char>(c)];
}

bool isPlain(char c)
{
    return charTables.plain[static_cast<unsigned char>(c)];
}

// Steps over whole 8-byte words of plain characters (21h..7Eh), as long as
// a word ends before limit; the last few are left to the byte loop.
const char* skipPlainWords(const char* p, const char* limit)
{
    constexpr std::uint64_t Ones = 0x0101010101010101u;
    constexpr std::uint64_t Highs = 0x8080808080808080u;
    while (limit - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        // A byte below 21h, or one above 7Eh (from 7Fh, the high bit included).
        const std::uint64_t below = (word - Ones * 0x21) & ~word & Highs;
        const std::uint64_t above = ((word + Ones * (0x7F - 0x7E)) | word) & Highs;
        if ((below | above) != 0)
            break;
        p += 8;
    }
    return p;
}

// The text being read: NUL-terminated pieces, the whole text in memory or
// a file read piece by piece, so that a 16 MiB file never has to be held
// at once. A NUL inside the text ends it, as it ends a text in memory.
class TextSource {
public:
    TextSource(const char* text, std::size_t length) : cursor(text), pieceEnd(text + length) {}
    // Reads at most length bytes of the file, the length it had when measured.
    TextSource(std::FILE* file, long length) : cursor(nullptr), pieceEnd(nullptr), file(file), left(length)
    {
        refill();
    }

    const char* cursor;

    // Called with the cursor on a NUL: true when that was only the end of a
    // piece and the cursor now stands on the next one.
    bool refill()
    {
        if (file == nullptr || cursor != pieceEnd || left <= 0)
            return false;
        piece.resize(PieceSize + 1);
        const std::size_t want = static_cast<std::size_t>(std::min<long>(left, PieceSize));
        const std::size_t got = std::fread(piece.data(), 1, want, file);
        if (got < want && std::ferror(file))
            failed = true;
        left = got < want ? 0 : left - static_cast<long>(got);
        piece[got] = '\0';
        cursor = piece.data();
        pieceEnd = cursor + got;
        return got > 0;
    }
    // True when the cursor stands on the NUL that ends the text.
    bool atEnd() { return *cursor == '\0' && !refill(); }
    bool readFailed() const { return failed; }
    // The NUL behind the current piece; nothing at or behind it may be read.
    const char* limit() const { return pieceEnd; }

private:
    static constexpr long PieceSize = 256 * 1024;
    const char* pieceEnd;
    std::FILE* file = nullptr;
    long left = 0;
    bool failed = false;
    std::vector<char> piece;
};

// Builds the next line in `line` from the text at the cursor: TABs become
// spaces, LF counts as CR, leading spaces go, runs of spaces shrink to one,
// control characters and bytes from 7Fh (a byte-order mark among them) are
// dropped, and empty lines vanish. A NUL ends the text and is not consumed.
void readNextLine(TextSource& text)
{
    int length = 0;
    char previous = '\r';
    for (;;) {
        const char*& cursor = text.cursor;
        if (isPlain(*cursor)) {
            // Most of a HEX file is runs of plain characters: move them at once.
            const char* run = cursor;
            const char* behind = run + 1;  // a local pointer stays in a register
            behind = skipPlainWords(behind, text.limit());
            while (isPlain(*behind))
                ++behind;
            cursor = behind;
            const auto n = static_cast<int>(std::min<std::ptrdiff_t>(behind - run, MaxLine - length));
            std::memcpy(line + length, run, static_cast<std::size_t>(n));
            length += n;
            previous = cursor[-1];
            continue;
        }
        char c = *cursor;
        if (c == '\0') {
            if (text.refill())
                continue;
            break;
        }
        ++cursor;
        if (c == '\t')
            c = ' ';
        else if (c == '\n')
            c = '\r';

        if (c == '\r' && previous == '\r') {
            previous = c;
            continue;
        }
        if (c == ' ' && length == 0)
            continue;  // the previous character stays
        const char before = previous;
        previous = c;
        if (c == ' ' && before == ' ')
            continue;
        if (c >= 0x20 && c <= 0x7E) {
            if (length < MaxLine)
                line[length++] = c;
            continue;
        }
        if (c == '\r')
            break;
        // any other byte is dropped
    }
    line[length] = '\0';
}

// Parses one cleaned-up line. True for a blank line and for a valid record;
// a data record fills `record`, every other line leaves its count 0.
bool parseHexRecord(const char* text, HexRecord& record)
{
    record.address = 0;
    record.count = 0;

    while (*text == ' ')
        ++text;
    if (*text == '\0')
        return true;
    if (*text != ':')
        return false;
    ++text;

    UInt08 bytes[MaxRecordBytes];
    int n = 0;
    while (*text != '\0') {
        const int high = hexValue(text[0]);
        const int low = hexValue(text[1]);  // text[1] is the NUL at worst
        // No digit, or a byte behind the longest possible checksum.
        if ((high | low) < 0 || n == MaxRecordBytes)
            return false;
        bytes[n++] = static_cast<UInt08>(high << 4 | low);
        text += 2;
        while (*text == ' ')
            ++text;
    }

    if (n < 5)
        return false;
    const int count = bytes[0];
    const int type = bytes[3];
    if (type > 5 || n != count + 5)
        return false;
    unsigned sum = 0;
    for (int i = 0; i < n; ++i)
        sum += bytes[i];
    if ((sum & 0xFF) != 0)
        return false;

    const int offset = bytes[1] << 8 | bytes[2];
    const UInt08* data = bytes + 4;
    switch (type) {
    case 0:
        // The base plus an offset below 64 KiB never leaves the int range:
        // the base is at most FFFF0000h (-65536) or FFFF0h.
        record.address = baseAdress + offset;
        record.count = count;
        std::memcpy(record.data, data, static_cast<std::size_t>(count));
        return true;
    case 1:
        return offset == 0 && count == 0;
    case 2:
    case 4:
        if (offset != 0 || count != 2)
            return false;
        {
            const unsigned value = static_cast<unsigned>(data[0]) << 8 | data[1];
            // A new base replaces the old one; it is never added to it.
            baseAdress = static_cast<int>(type == 2 ? value << 4 : value << 16);
        }
        return true;
    default:  // 3 and 5: start addresses mean nothing to a device upload
        return offset == 0;
    }
}

template <class Runs>
Span binaryCoverage(const Runs& runs)
{
    Span span;
    if (runs.empty())
        return span;
    span.first = INT32_MAX;
    // Starting below every address (not at 0) keeps the last address true
    // for a firmware that lies wholly at or above 80000000h.
    span.last = INT32_MIN;
    span.bytes = 0;
    for (const auto& run : runs) {
        const std::int64_t address = run.address();
        span.first = std::min(span.first, address);
        span.last = std::max(span.last, address + run.size() - 1);
        span.bytes += run.size();
    }
    return span;
}

// The dense image of the records, later records overwriting earlier ones.
// Stays empty when the span is too wide.
void mergeChunks(const Chunks& chunks, MemoryBlock& block)
{
    block.start = 0;
    block.cells.clear();
    const Span span = binaryCoverage(chunks.runs);
    if (span.last - span.first > MaxSpan)
        return;
    if (chunks.runs.empty())
        return;
    block.start = static_cast<int>(span.first);
    block.cells.assign(static_cast<std::size_t>(span.last - span.first + 1), MemoryBlock::Gap);
    for (const RecordRun& run : chunks.runs) {
        const UInt08* data = chunks.data(run);
        std::uint16_t* cell = block.cells.data() + (run.address() - span.first);
        for (int i = 0; i < run.size(); ++i)
            cell[i] = data[i];
    }
}

// Cuts the image into segments of at most maxSize bytes, counted from the
// start of each run of data (not aligned to multiples of maxSize).
void sliceBlock(const MemoryBlock& block, std::vector<MemSegment>& segments, int maxSize)
{
    constexpr int WorkBuffer = 65536;
    maxSize = std::clamp(maxSize, 1, WorkBuffer);
    segments.clear();

    const std::size_t total = block.cells.size();
    const std::uint16_t* cells = block.cells.data();

    // Counting first lets the vector be allocated once at its final size.
    std::size_t pieces = 0;
    for (std::size_t i = 0; i < total;) {
        if (cells[i] > 0xFF) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < total && cells[end] <= 0xFF)
            ++end;
        pieces += (end - i + maxSize - 1) / static_cast<std::size_t>(maxSize);
        i = end;
    }
    segments.reserve(pieces);

    std::vector<UInt08> buffer(static_cast<std::size_t>(maxSize));
    for (std::size_t i = 0; i < total;) {
        if (cells[i] > 0xFF) {
            ++i;
            continue;
        }
        int n = 0;
        const std::size_t begin = i;
        while (i < total && n < maxSize && cells[i] <= 0xFF)
            buffer[static_cast<std::size_t>(n++)] = static_cast<UInt08>(cells[i++]);
        // Addresses wrap like the 32-bit addresses they are.
        const auto address = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(block.start) + static_cast<std::uint32_t>(begin));
        segments.emplace_back(address, n, buffer.data());
    }
}

// Merges the chunks and slices the image into segments; the chunks are
// released as soon as the image holds their bytes.
void assemble(Chunks& chunks, std::vector<MemSegment>& binary)
{
    MemoryBlock block;
    mergeChunks(chunks, block);
    chunks.runs = {};
    chunks.pool = {};
    sliceBlock(block, binary, Firmware::MaxSegment);
}

// Gathers the data records of one load. While they come in address order,
// as tools write them, they are cut into segments at once: that is what the
// dense image would give, without the image. The first record that goes
// back or overlaps turns everything into chunks, merged through the image at
// the end, where the later line wins.
class Collector {
public:
    explicit Collector(std::size_t textLength) : textLength(textLength)
    {
        // A 64-byte segment takes at least 128 characters of text.
        segments.reserve(textLength / 128 + 1);
    }

    void add(const HexRecord& record)
    {
        const std::int64_t address = record.address;
        const bool started = !segments.empty() || filled > 0;
        if (ordered && started && address < end)
            toChunks();
        if (!ordered) {
            const auto offset = static_cast<std::uint32_t>(chunks.pool.size());
            chunks.pool.insert(chunks.pool.end(), record.data, record.data + record.count);
            chunks.runs.push_back({record.address, record.count, offset});
            return;
        }
        if (filled > 0 && address != end)
            flush();  // a gap ends the run
        if (!started)
            first = address;
        for (int k = 0; k < record.count;) {
            if (filled == 0)
                pendingStart = address + k;
            const int n = std::min(record.count - k, Firmware::MaxSegment - filled);
            std::memcpy(pending + filled, record.data + k, static_cast<std::size_t>(n));
            filled += n;
            k += n;
            if (filled == Firmware::MaxSegment)
                flush();
        }
        end = address + record.count;
    }

    void finish(std::vector<MemSegment>& binary)
    {
        if (!ordered) {
            const Span span = binaryCoverage(chunks.runs);
            if (span.last - span.first <= MaxSpan)
                assemble(chunks, binary);
            else
                binary.clear();
            return;
        }
        flush();
        if (!segments.empty() && end - 1 - first > MaxSpan)
            segments.clear();
        binary = std::move(segments);
    }

private:
    void flush()
    {
        if (filled == 0)
            return;
        // Addresses wrap like the 32-bit addresses they are.
        segments.emplace_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(pendingStart)), filled, pending);
        filled = 0;
    }

    void toChunks()
    {
        flush();
        ordered = false;
        chunks.pool.reserve(textLength / 2);
        chunks.runs.reserve(textLength / 13 + 1);
        for (const MemSegment& segment : segments) {
            const auto offset = static_cast<std::uint32_t>(chunks.pool.size());
            chunks.pool.insert(chunks.pool.end(), segment.data(), segment.data() + segment.size());
            chunks.runs.push_back({segment.address(), segment.size(), offset});
        }
        segments = {};
    }

    std::size_t textLength;
    bool ordered = true;
    std::vector<MemSegment> segments;
    UInt08 pending[Firmware::MaxSegment];
    int filled = 0;
    std::int64_t pendingStart = 0;
    std::int64_t first = 0;
    std::int64_t end = 0;  // behind the last record
    Chunks chunks;
};

// Parses every line of the text and collects the data records into binary.
// Prints the format failure and leaves binary empty on the first bad line.
bool loadText(TextSource& text, std::size_t length, std::vector<MemSegment>& binary)
{
    binary.clear();
    baseAdress = 0;
    line[0] = '\0';
    Collector collector(length);
    HexRecord record;
    do {
        readNextLine(text);
        if (!parseHexRecord(line, record)) {
            coutLine(std::string(ProgramName) + ": HEX text format failure.");
            return false;
        }
        if (record.count > 0)
            collector.add(record);
    } while (!text.atEnd());
    collector.finish(binary);
    return true;
}

}  // namespace

bool Firmware::loadHexFile(const char* path)
{
    binary.clear();
    const std::string name = path != nullptr ? path : "";
    const std::string openFailure = std::string(ProgramName) + ": File open failure: \"" + name + "\".";
    const std::string tooLarge = std::string(ProgramName) + ": HEX file \"" + name + "\": Size exceeded (16 MiB max).";

    std::FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr) {
        coutLine(openFailure);
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);

    struct stat info {};
    long length = -1;
    if (::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode) && std::fseek(file, 0, SEEK_END) == 0) {
        length = std::ftell(file);
        if (std::fseek(file, 0, SEEK_SET) != 0)
            length = -1;
    }

    if (length >= 0) {
        if (length >= MaxFileSize) {
            coutLine(tooLarge);
            return false;
        }
        TextSource text(file, length);
        const bool loaded = loadText(text, static_cast<std::size_t>(length), binary);
        if (loaded && text.readFailed()) {
            binary.clear();
            coutLine(openFailure);
            return false;
        }
        return loaded;
    }

    // A pipe or the like has no length to measure: it is read whole first,
    // refused as soon as it reaches the limit.
    std::vector<char> whole;
    char piece[65536];
    for (;;) {
        const std::size_t got = std::fread(piece, 1, sizeof piece, file);
        whole.insert(whole.end(), piece, piece + got);
        if (static_cast<long>(whole.size()) >= MaxFileSize) {
            coutLine(tooLarge);
            return false;
        }
        if (got < sizeof piece)
            break;
    }
    if (std::ferror(file)) {  // a directory, for one
        coutLine(openFailure);
        return false;
    }
    const std::size_t size = whole.size();
    whole.push_back('\0');
    TextSource text(whole.data(), size);
    return loadText(text, size, binary);
}

bool Firmware::loadHexFile(const std::string& path)
{
    return loadHexFile(path.c_str());
}

bool Firmware::loadHexText(const char* text)
{
    binary.clear();
    if (text == nullptr)
        return true;
    const std::size_t length = std::strlen(text);
    TextSource source(text, length);
    return loadText(source, length, binary);
}

bool Firmware::loadHexText(const std::string& text)
{
    return loadHexText(text.c_str());
}

const MemSegment& Firmware::operator[](int index) const
{
    assert(index >= 0 && index < count());
    return binary[static_cast<std::size_t>(index)];
}

// ---------------------------------------------------------------------------
// Identity

namespace {

// The text that precedes the type plate in a firmware image (no terminator).
constexpr char VivErazMark[7] = {'V', 'i', 'v', 'E', 'r', 'a', 'z'};
constexpr std::size_t MarkedPlate = sizeof VivErazMark + PexTypePlate::Size;

// Copies up to n bytes from address `at` on, which lies in segment k,
// following segments that touch each other; stops at a gap or the end.
int gather(const std::vector<MemSegment>& binary, std::size_t k, std::int64_t at, UInt08* out, int n)
{
    int got = 0;
    while (got < n && k < binary.size()) {
        const MemSegment& segment = binary[k];
        const std::int64_t end = std::int64_t{segment.address()} + segment.size();
        const int take = static_cast<int>(std::min<std::int64_t>(n - got, end - at));
        std::memcpy(out + got, segment.data() + (at - segment.address()), static_cast<std::size_t>(take));
        got += take;
        at = end;
        if (++k < binary.size() && binary[k].address() != end)
            break;
    }
    return got;
}

std::string printPlateParts(const PexTypePlate& plate)
{
    return plate.applicationType().toString() + " " + plate.applicationVersion().toString() + " " +
           plate.boardType().toString();
}

}  // namespace

Coverage Firmware::coverage() const
{
    const Span span = binaryCoverage(binary);
    Coverage result;
    if (binary.empty())
        return result;
    result.first = static_cast<int>(span.first);
    result.last = static_cast<int>(static_cast<std::uint32_t>(span.last));
    result.bytes = static_cast<int>(span.bytes);
    return result;
}

PexTypePlate Firmware::typePlate() const
{
    // The search walks the firmware as the device's flash would hold it,
    // gaps erased to FFh. Neither the marker nor a valid plate holds an FFh
    // byte, so nothing is ever found across a gap, and the walk can go from
    // segment to segment instead of building an image of the whole span.
    std::vector<PexTypePlate> found;
    std::size_t k = 0;
    std::int64_t at = binary.empty() ? 0 : binary.front().address();
    while (k < binary.size()) {
        const MemSegment& segment = binary[k];
        const std::int64_t start = segment.address();
        const std::int64_t end = start + segment.size();
        at = std::max(at, start);
        if (at >= end) {
            ++k;
            continue;
        }
        const void* next = std::memchr(segment.data() + (at - start), VivErazMark[0], static_cast<std::size_t>(end - at));
        if (next == nullptr) {
            at = end;
            ++k;
            continue;
        }
        at = start + (static_cast<const UInt08*>(next) - segment.data());
        UInt08 window[MarkedPlate];
        const int got = gather(binary, k, at, window, static_cast<int>(MarkedPlate));
        if (got < static_cast<int>(sizeof VivErazMark) || std::memcmp(window, VivErazMark, sizeof VivErazMark) != 0) {
            ++at;
            continue;
        }
        const PexTypePlate plate =
            got == static_cast<int>(MarkedPlate) ? PexTypePlate(window + sizeof VivErazMark) : PexTypePlate();
        if (plate.isValid()) {
            found.push_back(plate);
            at += MarkedPlate;
        } else {
            // Only past the marker: a second marker may follow right behind it.
            at += sizeof VivErazMark;
        }
    }

    if (found.size() == 1)
        return found.front();
    if (found.empty()) {
        coutLine(std::string(ProgramName) + ": No type plate found in binary.");
        return PexTypePlate();
    }
    coutLine(std::string(ProgramName) + ": Ambigious type plates found in binary:");
    for (std::size_t k = 0; k < found.size(); ++k)
        coutLine(std::to_string(k + 1) + ": " + printPlateParts(found[k]));
    return PexTypePlate();
}

std::string Firmware::typeCode() const
{
    const PexTypePlate plate = typePlate();
    const std::string version = plate.applicationVersion().toString();  // "V1.0" or "V-.-"
    return plate.applicationType().toString() + "_V" + version.substr(1, 1) + version.substr(3, 1) + "_" +
           plate.boardType().toString();
}

int Firmware::checkQualificationFor(const PexTypePlate& device) const
{
    if (!device.isValid())
        return 0;
    if (binary.empty())
        return 1;
    const PexTypePlate plate = typePlate();
    if (!plate.isValid())
        return 2;
    if (int(plate.boardType()) != int(device.boardType()))
        return 3;
    if (device.isProgramLoader())
        return 4;
    if (int(plate.applicationType()) != int(device.applicationType()))
        return 5;
    if (plate.applicationVersion() < device.applicationVersion())
        return 6;
    if (plate.applicationVersion() > device.applicationVersion())
        return 7;
    return 8;
}
