// The HEX text reader: lines cleaned up and parsed into records.
//
// Cutting the text into lines steps over plain characters eight at a time:
// on a 16 MiB file that takes a tenth off the time of info. Decoding the
// digits eight at a time took off less than a twentieth and was dropped;
// the digit table does it a byte at a time.
#include "Firmware/HexReader.h"

#include "Ground/Characters.h"

#include <cstdint>
#include <cstring>

namespace {

// Byte count, two address bytes, type, 255 data bytes and the checksum.
constexpr int MaxRecordBytes = 1 + 2 + 1 + 255 + 1;

// Printable and not a space: taken as it is. Looked up instead of tested:
// a 16 MiB file runs some 16 million characters through the loop below.
struct PlainTable {
    bool plain[256];
    constexpr PlainTable() : plain()
    {
        for (int c = 0; c < 256; ++c)
            plain[c] = c > 0x20 && c < 0x7F;
    }
};
constexpr PlainTable plainTable;

bool isPlain(char c)
{
    return plainTable.plain[static_cast<unsigned char>(c)];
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

// The byte that two hexadecimal digits stand for, indexed by the two
// characters as one 16-bit number (the first one high); -1 when either is
// no digit. One look-up a byte instead of two and a shift: the pairs of a
// HEX file touch only 22 of its rows, some 11 KiB.
struct PairTable {
    std::int16_t value[65536];
    constexpr PairTable() : value()
    {
        for (int pair = 0; pair < 65536; ++pair) {
            const int high = hexDigitValue(static_cast<char>(pair >> 8));
            const int low = hexDigitValue(static_cast<char>(pair & 0xFF));
            value[pair] = static_cast<std::int16_t>(high < 0 || low < 0 ? -1 : high << 4 | low);
        }
    }
};
constexpr PairTable pairTable;

// Decodes a line of nothing but digit pairs, the form tools write, without
// looking for blanks between them: the number of bytes, or -1 for any other
// line (blanks, a stray character, an odd digit, too many bytes), which the
// careful loop then reads. Every pair is decoded before any is judged, so
// the loop runs without a branch per byte.
int decodeTight(const char* text, const char* stop, UInt08* bytes)
{
    const std::ptrdiff_t length = stop - text;
    if (length % 2 != 0 || length / 2 > MaxRecordBytes)
        return -1;
    const int n = static_cast<int>(length / 2);
    const auto* digits = reinterpret_cast<const unsigned char*>(text);
    int bad = 0;
    for (int i = 0; i < n; ++i) {
        const int value = pairTable.value[digits[2 * i] << 8 | digits[2 * i + 1]];
        bad |= value;
        bytes[i] = static_cast<UInt08>(value);
    }
    return bad < 0 ? -1 : n;
}

// The bytes of a record's digits behind its colon, blanks allowed between
// the pairs: the number of bytes, or -1 when a character is no digit or
// the bytes run on behind the longest possible checksum.
int decodeRecordBytes(const char* text, const char* stop, UInt08* bytes)
{
    const int tight = decodeTight(text, stop, bytes);
    if (tight >= 0)
        return tight;
    int n = 0;
    while (text < stop) {
        const int high = hexDigitValue(text[0]);
        const int low = hexDigitValue(text[1]);  // at worst the character behind the line
        // No digit, or a byte behind the longest possible checksum.
        if ((high | low) < 0 || n == MaxRecordBytes)
            return -1;
        bytes[n++] = static_cast<UInt08>(high << 4 | low);
        text += 2;
        while (text < stop && *text == ' ')
            ++text;
    }
    return n;
}

// A known type, as many bytes as the count says, and a checksum that
// brings the sum of them all to zero.
bool isWholeRecord(const UInt08* bytes, int n)
{
    if (n < 5)
        return false;
    const int count = bytes[0];
    const int type = bytes[3];
    if (type > 5 || n != count + 5)
        return false;
    unsigned sum = 0;
    for (int i = 0; i < n; ++i)
        sum += bytes[i];
    return (sum & 0xFF) == 0;
}

// What a whole record means: a data record fills `record` at the current
// base, an end record marks it, an extended address record sets the base.
// False for a record whose fields its type does not allow.
bool takeRecord(const UInt08* bytes, int& baseAddress, HexReader::HexRecord& record)
{
    const int count = bytes[0];
    const int type = bytes[3];
    const int offset = bytes[1] << 8 | bytes[2];
    const UInt08* data = bytes + 4;
    switch (type) {
    case 0:
        // The base plus an offset below 64 KiB never leaves the int range:
        // the base is at most FFFF0000h (-65536) or FFFF0h.
        record.address = baseAddress + offset;
        record.count = count;
        std::memcpy(record.data, data, static_cast<std::size_t>(count));
        return true;
    case 1:
        if (offset != 0 || count != 0)
            return false;
        record.end = true;
        return true;
    case 2:
    case 4:
        if (offset != 0 || count != 2)
            return false;
        {
            const unsigned value = static_cast<unsigned>(data[0]) << 8 | data[1];
            // A new base replaces the old one; it is never added to it.
            baseAddress = static_cast<int>(type == 2 ? value << 4 : value << 16);
        }
        return true;
    default:  // 3 and 5: start addresses mean nothing to a device upload
        return offset == 0;
    }
}

}  // namespace

HexReader::LineView HexReader::readNextLine(TextSource& text)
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
            if (length == 0 && (*behind == '\n' || *behind == '\r') && behind - run <= MaxLine) {
                cursor = behind + 1;  // the line end, consumed as the slow way does
                return {run, static_cast<int>(behind - run)};
            }
            cursor = behind;
            const auto n = static_cast<int>(std::min<std::ptrdiff_t>(behind - run, MaxLine - length));
            std::memcpy(line.data() + length, run, static_cast<std::size_t>(n));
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
                line[static_cast<std::size_t>(length++)] = c;
            continue;
        }
        if (c == '\r')
            break;
        // any other byte is dropped
    }
    line[static_cast<std::size_t>(length)] = '\0';
    return {line.data(), length};
}

bool HexReader::parseHexRecord(const LineView& view, HexRecord& record)
{
    const char* text = view.text;
    const char* const stop = text + view.length;
    record.address = 0;
    record.count = 0;
    record.end = false;

    while (text < stop && *text == ' ')
        ++text;
    if (text == stop)
        return true;
    if (*text != ':')
        return false;
    ++text;

    UInt08 bytes[MaxRecordBytes];
    const int n = decodeRecordBytes(text, stop, bytes);
    if (!isWholeRecord(bytes, n))
        return false;
    return takeRecord(bytes, baseAddress, record);
}
