// HEX text loading and the identity search on arbitrary text. Every load
// must leave a well-formed firmware or none; for plain texts (records of
// upper-case digits, one per LF-ended line) a straightforward decoder gives
// the expected image byte for byte. The same bytes loaded from a real file
// must give the same firmware and the same result: the file path reads its
// text in its own way and has its own ends to trip over. Loading prints
// nothing; the commands print what a result means.
#include "Firmware/Firmware.h"
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isPlain(const std::string& text)
{
    for (char c : text)
        if (c != ':' && c != '\n' && hexValue(c) < 0)
            return false;
    return true;
}

// Decodes a plain text; nullopt when a record is invalid.
std::optional<std::map<std::int64_t, UInt08>> referenceImage(const std::string& text)
{
    std::map<std::int64_t, UInt08> image;
    std::int64_t base = 0;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(from, end - from);
        from = end + 1;
        if (line.empty())
            continue;
        if (line[0] != ':' || line.size() % 2 == 0 || line.size() < 11)
            return std::nullopt;
        std::vector<int> bytes;
        for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
            int high = hexValue(line[i]);
            int low = hexValue(line[i + 1]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes.push_back(high * 16 + low);
        }
        int n = bytes[0];
        if (static_cast<int>(bytes.size()) != n + 5)
            return std::nullopt;
        int sum = 0;
        for (int byte : bytes)
            sum += byte;
        if (sum % 256 != 0)
            return std::nullopt;
        int offset = bytes[1] * 256 + bytes[2];
        int type = bytes[3];
        switch (type) {
        case 0:
            for (int i = 0; i < n; ++i)
                image[static_cast<std::int32_t>(static_cast<std::uint32_t>(base + offset + i))] =
                    static_cast<UInt08>(bytes[4 + i]);
            break;
        case 1:
            if (offset != 0 || n != 0)
                return std::nullopt;
            break;
        case 2:
        case 4:
            if (offset != 0 || n != 2)
                return std::nullopt;
            base = static_cast<std::int32_t>(static_cast<std::uint32_t>((bytes[4] << 8) + bytes[5])
                                             << (type == 2 ? 4 : 16));
            break;
        case 3:
        case 5:
            if (offset != 0)
                return std::nullopt;
            break;
        default:
            return std::nullopt;
        }
    }
    return image;
}

// One temporary file for the whole run, rewritten for every input. Its
// name is gone from the start (the fuzzer often ends without running
// destructors); it is opened again through the descriptor's entry in /proc.
class ScratchFile {
public:
    ScratchFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "FuzzHex-XXXXXX").string();
        fd = ::mkstemp(pattern.data());
        if (fd < 0)
            fuzzFail("cannot make a temporary file");
        ::unlink(pattern.c_str());
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~ScratchFile() { ::close(fd); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Replaces the content with the bytes; returns the file's path. Written
    // over, then cut to length: some file systems flush a file to disk when
    // it is cut to nothing and written again, which would slow every run.
    const std::string& hold(const std::uint8_t* data, std::size_t size)
    {
        if ((size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) ||
            ::ftruncate(fd, static_cast<off_t>(size)) != 0)
            fuzzFail("cannot write the temporary file");
        return path;
    }

private:
    int fd = -1;
    std::string path;
};

bool sameSegments(const Firmware& a, const Firmware& b)
{
    if (a.count() != b.count())
        return false;
    for (int i = 0; i < a.count(); ++i) {
        const MemSegment& x = a[i];
        const MemSegment& y = b[i];
        if (x.address() != y.address() || x.size() != y.size() ||
            std::memcmp(x.data(), y.data(), static_cast<std::size_t>(x.size())) != 0)
            return false;
    }
    return true;
}

void checkShape(const Firmware& firmware)
{
    long long previousEnd = 0;
    for (int i = 0; i < firmware.count(); ++i) {
        const MemSegment& segment = firmware[i];
        if (segment.size() < 1 || segment.size() > Firmware::MaxSegment)
            fuzzFail("segment size out of 1..64");
        if (i > 0 && segment.address() < previousEnd)
            fuzzFail("segments overlap or are out of order");
        previousEnd = static_cast<long long>(segment.address()) + segment.size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ScratchFile scratch;
    CaptureCout printed;
    std::string text(reinterpret_cast<const char*>(data), size);
    Firmware firmware;
    const LoadResult result = firmware.loadHexText(text);
    const bool loaded = result == LoadResult::Loaded;
    if (!loaded && result != LoadResult::FormatFailure)
        fuzzFail("a text in memory failed otherwise than by its format");
    if (!loaded && (!firmware.isEmpty() || !firmware.plateSearch().found.empty()))
        fuzzFail("a failed load left segments or plates behind");
    checkShape(firmware);

    Firmware fromFile;
    const LoadResult resultFromFile = fromFile.loadHexFile(scratch.hold(data, size));
    if (resultFromFile != result)
        fuzzFail("the file loads otherwise than the same text in memory");
    if (!sameSegments(fromFile, firmware) || fromFile.hasEndRecord() != firmware.hasEndRecord())
        fuzzFail("the file gives another firmware than the same text in memory");

    std::string plain = text.substr(0, text.find('\0'));
    if (isPlain(plain)) {
        auto expected = referenceImage(plain);
        if (loaded != expected.has_value())
            fuzzFail("load result differs from the reference decoder");
        if (loaded) {
            // The span runs from the lowest address to the highest, both as
            // signed 32-bit addresses: a firmware wholly at or above
            // 80000000h is as narrow as its bytes make it.
            bool tooWide = !expected->empty() && expected->rbegin()->first - expected->begin()->first > 0x1400000;
            std::map<std::int64_t, UInt08> got;
            for (int i = 0; i < firmware.count(); ++i)
                for (int k = 0; k < firmware[i].size(); ++k)
                    got[static_cast<std::int64_t>(firmware[i].address()) + k] = firmware[i][k];
            if (tooWide ? !got.empty() : got != *expected)
                fuzzFail("loaded image differs from the reference decoder");
        }
    }

    Coverage coverage = firmware.coverage();
    if (firmware.isEmpty() != (coverage.bytes == PexInvalid))
        fuzzFail("coverage of an empty firmware");
    PexTypePlate plate = firmware.typePlate();
    if (plate.isValid() != firmware.plateSearch().isUnique())
        fuzzFail("a plate without exactly one found");
    if (fromFile.plateSearch().found.size() != firmware.plateSearch().found.size())
        fuzzFail("the file finds other plates than the same text in memory");
    int q = static_cast<int>(firmware.checkQualificationFor(plate));
    if (q < 0 || q > 8)
        fuzzFail("qualification out of 0..8");
    if (plate.isValid() && firmware.typeCode().size() != 17)
        fuzzFail("type code length");
    if (!printed.text().empty())
        fuzzFail("loading or searching printed something");
    return 0;
}
