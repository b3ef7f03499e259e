// The HEX text reader's inner interface: text cut into cleaned-up lines, each parsed as one record.
#pragma once

#include "Firmware/FirmwareFile.h"
#include "Ground/Ground.h"

#include <algorithm>
#include <cstddef>
#include <vector>

// Reads one HEX text: a reader starts with no extended base address, keeps
// the base that records 02 and 04 set for the lines behind them, and builds
// the lines that need cleaning in a buffer of its own. One reader per text.
class HexReader {
public:
    HexReader() : line(MaxLine + 1) {}

    // One parsed data record; count 0 for every other record type. `end` marks
    // the end-of-file record.
    struct HexRecord {
        int address = 0;
        int count = 0;
        bool end = false;
        UInt08 data[255];
    };

    // The text being read: NUL-terminated pieces, the whole text in memory or
    // a file read piece by piece, so that a 16 MiB file never has to be held
    // at once. A NUL inside the text ends it, as it ends a text in memory.
    class TextSource {
    public:
        TextSource(const char* text, std::size_t length) : cursor(text), pieceEnd(text + length) {}
        // Reads at most length bytes of the file, the length it had when measured.
        // Until the first piece is read the cursor stands on an empty text of
        // its own, so that a file with nothing to read (length 0, or one that
        // shrank since it was measured) is an empty text, not a null cursor.
        TextSource(FirmwareFile& file, long length) : cursor(NoText), pieceEnd(NoText), file(&file), left(length)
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
            const std::size_t want = static_cast<std::size_t>(std::min<long>(left, PieceSize));
            // No bigger than the file needs: a small file costs no 256 KiB.
            piece.resize(want + 1);
            const long read = file->read(piece.data(), want);
            failed = failed || read < 0;
            const std::size_t got = read < 0 ? 0 : static_cast<std::size_t>(read);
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
        static constexpr char NoText[1] = {'\0'};
        const char* pieceEnd;
        FirmwareFile* file = nullptr;
        long left = 0;
        bool failed = false;
        std::vector<char> piece;
    };

    // A cleaned-up line: its characters, followed by a character that is no
    // hexadecimal digit and no space (the NUL in `line`, or the line end).
    struct LineView {
        const char* text;
        int length;
    };

    // Builds the next line in `line` from the text at the cursor: TABs become
    // spaces, LF counts as CR, leading spaces go, runs of spaces shrink to one,
    // control characters and bytes from 7Fh (a byte-order mark among them) are
    // dropped, and empty lines vanish. A NUL ends the text and is not consumed.
    // A line that needs no cleaning at all, as nearly every line of a tool's
    // file, is handed out where it stands instead of being copied.
    // The view stays valid until the next call.
    LineView readNextLine(TextSource& text);

    // Parses one cleaned-up line. True for a blank line and for a valid record;
    // a data record fills `record`, every other line leaves its count 0.
    bool parseHexRecord(const LineView& view, HexRecord& record);

private:
    // The longest line kept; anything longer is no valid record anyway.
    static constexpr int MaxLine = 131082;

    // The extended base address of types 02 and 04.
    int baseAddress = 0;
    // The line being built, with room for its terminating NUL; on the heap,
    // not on the stack, at 128 KiB.
    std::vector<char> line;
};
