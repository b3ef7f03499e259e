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

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Builds the next line in `line` from the text at the cursor: TABs become
// spaces, LF counts as CR, leading spaces go, runs of spaces shrink to one,
// control characters and bytes from 7Fh (a byte-order mark among them) are
// dropped, and empty lines vanish. A NUL ends the text and is not consumed.
void readNextLine(const char*& cursor)
{
    int length = 0;
    char previous = '\r';
    for (;;) {
        char c = *cursor;
        if (c == '\0')
            break;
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
        int high = hexValue(text[0]);
        if (high < 0)
            return false;
        int low = hexValue(text[1]);  // text[1] is the NUL at worst
        if (low < 0)
            return false;
        if (n == MaxRecordBytes)
            return false;  // a byte behind the longest possible checksum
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

// Parses every line of the text into chunks. Prints the format failure and
// leaves chunks empty on the first bad line.
bool parseText(const char* text, Chunks& chunks)
{
    chunks.runs.clear();
    chunks.pool.clear();
    baseAdress = 0;
    line[0] = '\0';
    if (text == nullptr)
        return true;

    const char* cursor = text;
    HexRecord record;
    do {
        readNextLine(cursor);
        if (!parseHexRecord(line, record)) {
            chunks.runs = {};
            chunks.pool = {};
            coutLine(std::string(ProgramName) + ": HEX text format failure.");
            return false;
        }
        if (record.count > 0) {
            const auto offset = static_cast<std::uint32_t>(chunks.pool.size());
            chunks.pool.insert(chunks.pool.end(), record.data, record.data + record.count);
            chunks.runs.push_back({record.address, record.count, offset});
        }
    } while (*cursor != '\0');
    return true;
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

// Reads a whole file into a NUL-terminated buffer. A file whose length
// cannot be measured (a pipe, for one) is read up to the size limit.
enum class ReadResult { Ok, OpenFailure, TooLarge };

ReadResult readWholeFile(const char* path, std::unique_ptr<char[]>& buffer)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return ReadResult::OpenFailure;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);

    struct stat info {};
    const bool regular = ::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    long length = -1;
    if (regular && std::fseek(file, 0, SEEK_END) == 0) {
        length = std::ftell(file);
        if (std::fseek(file, 0, SEEK_SET) != 0)
            length = -1;
    }

    if (length >= 0) {
        if (length >= MaxFileSize)
            return ReadResult::TooLarge;
        buffer.reset(new char[static_cast<std::size_t>(length) + 1]);
        const std::size_t got = std::fread(buffer.get(), 1, static_cast<std::size_t>(length), file);
        if (got != static_cast<std::size_t>(length) || std::ferror(file)) {
            buffer.reset();
            return ReadResult::OpenFailure;
        }
        buffer[static_cast<std::size_t>(length)] = '\0';
        return ReadResult::Ok;
    }

    // Length unknown: read in pieces, refusing as soon as the limit is reached.
    std::vector<char> text;
    char piece[65536];
    for (;;) {
        const std::size_t got = std::fread(piece, 1, sizeof piece, file);
        text.insert(text.end(), piece, piece + got);
        if (static_cast<long>(text.size()) >= MaxFileSize)
            return ReadResult::TooLarge;
        if (got < sizeof piece)
            break;
    }
    if (std::ferror(file))
        return ReadResult::OpenFailure;  // a directory, for one
    buffer.reset(new char[text.size() + 1]);
    std::memcpy(buffer.get(), text.data(), text.size());
    buffer[text.size()] = '\0';
    return ReadResult::Ok;
}

}  // namespace

bool Firmware::loadHexFile(const char* path)
{
    binary.clear();
    const std::string name = path != nullptr ? path : "";
    std::unique_ptr<char[]> buffer;
    switch (path != nullptr ? readWholeFile(path, buffer) : ReadResult::OpenFailure) {
    case ReadResult::OpenFailure:
        coutLine(std::string(ProgramName) + ": File open failure: \"" + name + "\".");
        return false;
    case ReadResult::TooLarge:
        coutLine(std::string(ProgramName) + ": HEX file \"" + name + "\": Size exceeded (16 MiB max).");
        return false;
    case ReadResult::Ok:
        break;
    }

    Chunks chunks;
    const bool parsed = parseText(buffer.get(), chunks);
    buffer.reset();  // the text is no longer needed once its records are parsed
    if (!parsed)
        return false;
    assemble(chunks, binary);
    return true;
}

bool Firmware::loadHexFile(const std::string& path)
{
    return loadHexFile(path.c_str());
}

bool Firmware::loadHexText(const char* text)
{
    binary.clear();
    Chunks chunks;
    if (!parseText(text, chunks))
        return false;
    assemble(chunks, binary);
    return true;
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

// One byte per address of the firmware's span, 0xFF in the gaps: what a
// device's flash holds after an upload.
std::vector<UInt08> searchImage(const std::vector<MemSegment>& binary)
{
    std::vector<UInt08> image;
    const Span span = binaryCoverage(binary);
    if (binary.empty() || span.last - span.first > MaxSpan)
        return image;
    image.assign(static_cast<std::size_t>(span.last - span.first + 1), 0xFF);
    for (const MemSegment& segment : binary)
        std::memcpy(image.data() + (segment.address() - span.first), segment.data(),
                    static_cast<std::size_t>(segment.size()));
    return image;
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
    const std::vector<UInt08> image = searchImage(binary);
    const std::size_t n = image.size();
    const UInt08* bytes = image.data();

    std::vector<PexTypePlate> found;
    std::size_t i = 0;
    while (n >= MarkedPlate && i <= n - MarkedPlate) {
        // Jump to the next possible marker start; most of an image holds none.
        const void* next = std::memchr(bytes + i, VivErazMark[0], n - MarkedPlate + 1 - i);
        if (next == nullptr)
            break;
        i = static_cast<std::size_t>(static_cast<const UInt08*>(next) - bytes);
        if (std::memcmp(bytes + i, VivErazMark, sizeof VivErazMark) != 0) {
            ++i;
            continue;
        }
        PexTypePlate plate(bytes + i + sizeof VivErazMark);
        if (plate.isValid()) {
            found.push_back(plate);
            i += MarkedPlate;
        } else {
            // Only past the marker: a second marker may follow right behind it.
            i += sizeof VivErazMark;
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
