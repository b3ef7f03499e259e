// The firmware image: MemSegment, and the HEX records merged and cut into segments of at most 64 bytes.
//
// A load cuts the text into cleaned-up lines, parses every line as one
// record, merges the data records (a later line wins where they overlap)
// and cuts the result into segments of at most 64 bytes, the unit the upload
// writes with one bus message.
//
// Memory matters: a file just under the 16 MiB limit holds some 360,000
// records, and a hostile one over a million. So the file is read in pieces,
// records that come in address order (as tools write them) go straight into
// segments, and only records that overlap or go back are merged through an
// image, held in pages where data fall rather than over the whole span.
#include "Firmware/Firmware.h"

#include "Firmware/FirmwareFile.h"
#include "Firmware/HexReader.h"
#include "Ground/IndexCheck.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

// ---------------------------------------------------------------------------
// MemSegment

MemSegment::MemSegment(int address, int size, const UInt08* source)
{
    if (size <= 0)
        return;  // empty: address 0, no bytes
    start = address;
    if (source != nullptr)
        bytes.assign(source, source + size);
    else
        bytes.resize(static_cast<std::size_t>(size));
}

MemSegment::MemSegment(int address, ByteVector&& taken) : start(taken.empty() ? 0 : address), bytes(std::move(taken))
{
}

void MemSegment::setEmpty()
{
    bytes = std::vector<UInt08>();
    start = 0;
}

UInt08& MemSegment::operator[](int index)
{
    checkIndex(index, bytes.size());
    return bytes[static_cast<std::size_t>(index)];
}

UInt08 MemSegment::operator[](int index) const
{
    checkIndex(index, bytes.size());
    return bytes[static_cast<std::size_t>(index)];
}

// ---------------------------------------------------------------------------
// Loading

namespace {

// Files from 16 MiB on are refused before they are read.
constexpr long MaxFileSize = 16L * 1024 * 1024;
// A firmware spread wider than this is no device image: it loads empty.
constexpr std::int64_t MaxSpan = 0x1400000;

using HexRecord = HexReader::HexRecord;
using TextSource = HexReader::TextSource;

// Lowest address, highest address and number of bytes, kept in 64 bits so
// that the sums never overflow.
struct Span {
    std::int64_t first = PexInvalid;
    std::int64_t last = PexInvalid;
    std::int64_t bytes = PexInvalid;
};

// Span of segments (anything with address() and size()).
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

// Cuts bytes that come in ascending address order into segments: a run of
// consecutive addresses is cut into pieces of at most 64 bytes counted from
// the start of the run (not aligned to multiples of 64). Without an output
// it only counts the pieces, so that the output can be allocated once.
class Cutter {
public:
    explicit Cutter(std::vector<MemSegment>* out) : out(out) {}

    void append(std::int64_t address, const UInt08* data, int n)
    {
        if (filled > 0 && address != end)
            flush();  // a gap ends the run
        for (int k = 0; k < n;) {
            if (filled == 0) {
                start = address + k;
                // The segment's own bytes are filled where they will stay:
                // no buffer in between, no fill before the copy.
                if (out != nullptr)
                    pending.reserve(Firmware::MaxSegment);
            }
            const int take = std::min(n - k, Firmware::MaxSegment - filled);
            if (out != nullptr)
                pending.insert(pending.end(), data + k, data + k + take);
            filled += take;
            k += take;
            if (filled == Firmware::MaxSegment)
                flush();
        }
        end = address + n;
    }

    void flush()
    {
        if (filled == 0)
            return;
        ++count;
        filled = 0;
        if (out == nullptr)
            return;
        // A segment cut short by a gap gives back the room it did not use:
        // a hostile file of a million one-byte runs must not cost 64 bytes
        // each.
        if (pending.size() < Firmware::MaxSegment)
            pending.shrink_to_fit();
        // Addresses wrap like the 32-bit addresses they are.
        out->emplace_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(start)), std::move(pending));
        pending = ByteVector();
    }

    std::size_t pieces() const { return count; }

private:
    std::vector<MemSegment>* out;
    ByteVector pending;
    int filled = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::size_t count = 0;
};

// The merged image of records that overlap or come out of order, later
// records overwriting earlier ones. It is held in 64 KiB pages of bytes and
// presence bits, made only where data fall: a sparse firmware costs what it
// holds, not what its span is, and even a full 20 MiB span stays near 23 MB.
class PagedImage {
public:
    void write(std::int64_t address, const UInt08* data, int n)
    {
        for (int k = 0; k < n;) {
            const std::int64_t at = address + k;
            Page& page = pageOf(at >> 16);
            const auto offset = static_cast<std::size_t>(at & 0xFFFF);
            const int take = static_cast<int>(std::min<std::int64_t>(n - k, PageSize - static_cast<std::int64_t>(offset)));
            std::memcpy(page.bytes + offset, data + k, static_cast<std::size_t>(take));
            for (std::size_t i = offset; i < offset + static_cast<std::size_t>(take); ++i)
                page.present[i / 64] |= std::uint64_t{1} << (i % 64);
            k += take;
        }
    }

    void clear()
    {
        pages.clear();
        last = nullptr;
    }

    // Hands every run of present bytes within a page to the cutter, in
    // ascending address order; the cutter joins runs that touch across pages.
    void cut(Cutter& cutter) const
    {
        for (const auto& [key, page] : pages) {
            std::size_t i = 0;
            while (i < PageSize) {
                const std::size_t begin = nextBit(*page, i, true);
                if (begin >= PageSize)
                    break;
                const std::size_t stop = nextBit(*page, begin, false);
                cutter.append(key * PageSize + static_cast<std::int64_t>(begin), page->bytes + begin,
                              static_cast<int>(stop - begin));
                i = stop;
            }
        }
    }

private:
    static constexpr std::size_t PageSize = 0x10000;
    struct Page {
        UInt08 bytes[PageSize];
        std::uint64_t present[PageSize / 64];
    };

    Page& pageOf(std::int64_t key)
    {
        if (last == nullptr || key != lastKey) {
            std::unique_ptr<Page>& slot = pages[key];
            if (!slot) {
                slot = std::make_unique<Page>();  // value-initialised: nothing present
            }
            last = slot.get();
            lastKey = key;
        }
        return *last;
    }

    // The first index from i on whose presence bit equals set; PageSize if none.
    static std::size_t nextBit(const Page& page, std::size_t i, bool set)
    {
        while (i < PageSize) {
            std::uint64_t word = page.present[i / 64];
            if (!set)
                word = ~word;
            word &= ~std::uint64_t{0} << (i % 64);
            if (word != 0)
                return (i / 64) * 64 + static_cast<std::size_t>(std::countr_zero(word));
            i = (i / 64 + 1) * 64;
        }
        return PageSize;
    }

    std::map<std::int64_t, std::unique_ptr<Page>> pages;
    Page* last = nullptr;
    std::int64_t lastKey = 0;
};

// Gathers the data records of one load. While they come in address order,
// as tools write them, they are cut into segments at once. The first record
// that goes back or overlaps moves everything into a paged image, where the
// later line wins and which is cut into segments at the end.
class Collector {
public:
    explicit Collector(std::size_t textLength) : cutter(&segments)
    {
        // Upper bound of the segments the text can yield (a data record takes
        // at least 13 characters, 64 bytes at least 128): reserved, not
        // touched, so the vector never grows by copying.
        segments.reserve(textLength / 13 + textLength / 128 + 1);
    }

    void add(const HexRecord& record)
    {
        // Addresses are signed 32-bit: the byte after 7FFFFFFFh lies at
        // 80000000h, the lowest address of all, far from the record's start.
        const std::int64_t inReach = std::int64_t{INT32_MAX} - record.address + 1;
        if (record.count <= inReach) {
            addRun(record.address, record.data, record.count);
            return;
        }
        const int head = static_cast<int>(inReach);
        addRun(record.address, record.data, head);
        addRun(INT32_MIN, record.data + head, record.count - head);
    }

    void finish(std::vector<MemSegment>& binary)
    {
        binary.clear();
        if (tooWide)
            return;
        if (ordered) {
            cutter.flush();
            binary = std::move(segments);
            return;
        }
        Cutter counter(nullptr);
        image.cut(counter);
        counter.flush();
        binary.reserve(counter.pieces());
        Cutter slicer(&binary);
        image.cut(slicer);
        slicer.flush();
        image.clear();
    }

private:
    void addRun(std::int64_t address, const UInt08* data, int count)
    {
        const std::int64_t behind = address + count;
        const bool started = any;
        first = started ? std::min(first, address) : address;
        last = started ? std::max(last, behind - 1) : behind - 1;
        any = true;
        if (last - first > MaxSpan) {
            // Such a firmware loads empty: keep nothing, only check the lines.
            if (!tooWide) {
                tooWide = true;
                segments = {};
                image.clear();
            }
            return;
        }
        if (ordered && started && address < end)
            toImage();
        if (ordered) {
            cutter.append(address, data, count);
            end = behind;
        } else {
            image.write(address, data, count);
        }
    }

    void toImage()
    {
        cutter.flush();
        ordered = false;
        for (const MemSegment& segment : segments)
            image.write(segment.address(), segment.data(), segment.size());
        segments = {};
    }

    std::vector<MemSegment> segments;
    Cutter cutter;
    PagedImage image;
    bool ordered = true;
    bool tooWide = false;
    bool any = false;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t end = 0;  // behind the last record while they come in order
};

// Parses every line of the text and collects the data records into binary;
// endRecord tells whether an end-of-file record stood anywhere in it.
// False, with binary empty and endRecord false, on the first bad line.
bool loadText(TextSource& text, std::size_t length, std::vector<MemSegment>& binary, bool& endRecord)
{
    binary.clear();
    endRecord = false;
    bool ended = false;
    HexReader reader;
    Collector collector(length);
    HexRecord record;
    do {
        if (!reader.parseHexRecord(reader.readNextLine(text), record))
            return false;
        if (record.count > 0)
            collector.add(record);
        ended = ended || record.end;
    } while (!text.atEnd());
    collector.finish(binary);
    endRecord = ended;
    return true;
}

}  // namespace

void Firmware::clear()
{
    binary.clear();
    endRecord = false;
    plates = PlateSearch();
    digest.clear();
}

LoadResult Firmware::loadHexFile(const char* path, FileDigest digestWanted)
{
    clear();
    FirmwareFile file;
    if (path == nullptr || !file.open(path))
        return LoadResult::OpenFailure;
    if (digestWanted == FileDigest::Take)
        file.takeDigest();

    const long length = file.length();
    if (length >= 0) {
        if (length >= MaxFileSize)
            return LoadResult::SizeExceeded;
        TextSource text(file, length);
        if (!loadText(text, static_cast<std::size_t>(length), binary, endRecord))
            return LoadResult::FormatFailure;
        if (text.readFailed()) {
            clear();
            return LoadResult::OpenFailure;
        }
        // Whatever the text left unread after its end record still belongs
        // to the file's digest.
        if (digestWanted == FileDigest::Take) {
            char rest[4096];
            while (file.read(rest, sizeof rest) == static_cast<long>(sizeof rest)) {
            }
            digest = file.digest();
        }
        findPlates();
        return LoadResult::Loaded;
    }

    // A pipe or a file without a length to measure: it is read whole first,
    // refused as soon as it reaches the limit.
    std::vector<char> whole;
    char piece[65536];
    for (;;) {
        const long got = file.read(piece, sizeof piece);
        if (got < 0)  // a directory, for one
            return LoadResult::OpenFailure;
        whole.insert(whole.end(), piece, piece + got);
        if (static_cast<long>(whole.size()) >= MaxFileSize)
            return LoadResult::SizeExceeded;
        if (got < static_cast<long>(sizeof piece))
            break;
    }
    const std::size_t size = whole.size();
    whole.push_back('\0');
    TextSource text(whole.data(), size);
    if (!loadText(text, size, binary, endRecord))
        return LoadResult::FormatFailure;
    digest = file.digest();
    findPlates();
    return LoadResult::Loaded;
}

LoadResult Firmware::loadHexFile(const std::string& path, FileDigest digestWanted)
{
    return loadHexFile(path.c_str(), digestWanted);
}

LoadResult Firmware::loadHexText(const char* text)
{
    clear();
    if (text == nullptr)
        return LoadResult::Loaded;
    const std::size_t length = std::strlen(text);
    TextSource source(text, length);
    if (!loadText(source, length, binary, endRecord))
        return LoadResult::FormatFailure;
    findPlates();
    return LoadResult::Loaded;
}

LoadResult Firmware::loadHexText(const std::string& text)
{
    return loadHexText(text.c_str());
}

const MemSegment& Firmware::operator[](int index) const
{
    checkIndex(index, binary.size());
    return binary[static_cast<std::size_t>(index)];
}

Coverage Firmware::coverage() const
{
    const Span span = binaryCoverage(binary);
    Coverage result;
    if (binary.empty())
        return result;
    result.first = static_cast<int>(span.first);
    result.last = static_cast<int>(span.last);  // records never run past 7FFFFFFFh
    result.bytes = static_cast<int>(span.bytes);
    return result;
}
