// Firmware from Intel HEX files: the records merged into one image and cut
// into segments of at most 64 bytes, and the firmware's identity, the type
// plate stored in the image behind the marker "VivEraz".
#pragma once

#include "Values/PexTypes.h"

#include <cstdint>
#include <string>
#include <vector>

// A run of bytes at a 32-bit memory address; owns its bytes. Copies copy
// them, moves hand them over and leave the empty segment behind.
class MemSegment {
public:
    MemSegment() = default;
    // Copies size bytes from source (a negative size counts as 0; a null
    // source with a positive size gives zero bytes).
    MemSegment(int address, int size, const UInt08* source);
    // Takes the bytes over; no bytes give the empty segment.
    MemSegment(int address, ByteVector&& bytes);

    // Releases the bytes. Kept as part of the segment's interface, though
    // only the tests call it: the loader builds segments anew instead.
    void setEmpty();
    bool isEmpty() const { return bytes.empty(); }
    // An empty segment lies at address 0, a moved-from one too.
    int address() const { return bytes.empty() ? 0 : start; }
    int size() const { return static_cast<int>(bytes.size()); }
    // Null for an empty segment.
    UInt08* data() { return bytes.empty() ? nullptr : bytes.data(); }
    const UInt08* data() const { return bytes.empty() ? nullptr : bytes.data(); }
    // Precondition 0 <= index < size(); checkIndex stops the program otherwise.
    UInt08& operator[](int index);
    UInt08 operator[](int index) const;

private:
    int start = 0;
    ByteVector bytes;
};

// How a load ended. Each failure stands for one message, which the command
// that loaded prints.
enum class LoadResult {
    Loaded,         // every line is a valid record (or blank)
    OpenFailure,    // the file could not be opened, or reading it failed
    SizeExceeded,   // the file holds 16 MiB or more; nothing was parsed
    FormatFailure,  // the first line that is no valid record stopped the load
};

// The valid plates found behind markers in the image, in address order.
// Exactly one is the firmware's identity; none, or several, leave it
// anonymous.
struct PlateSearch {
    std::vector<PexTypePlate> found;

    bool isUnique() const { return found.size() == 1; }
    // The one plate; invalid when there is none or more than one.
    PexTypePlate plate() const { return isUnique() ? found.front() : PexTypePlate(); }
};

// Fit of a firmware for a device, in the order the tests are made (the
// first that applies wins); the values are those the upload's diagnostics
// were numbered by.
enum class QualificationResult : int {
    DeviceSilent = 0,      // the device's plate is invalid: it did not answer
    EmptyFirmware = 1,     // the firmware has no segments
    AnonymousFirmware = 2, // no plate, or several (plateSearch() tells which)
    OtherBoard = 3,        // board type numbers differ
    DeviceInLoader = 4,    // the device runs its program loader; nothing more compared
    OtherApplication = 5,  // application type numbers differ
    OlderVersion = 6,      // the firmware's version is lower than the device's
    NewerVersion = 7,      // the firmware's version is higher
    SameVersion = 8,       // the device already holds this version
};

// Lowest and highest address holding data and the number of bytes held;
// all three PexInvalid for a firmware without segments.
struct Coverage {
    int first = PexInvalid;
    int last = PexInvalid;
    int bytes = PexInvalid;
};

// Whether a load takes the SHA-256 of the file's bytes as it reads them:
// only a run that keeps a record needs the digest.
enum class FileDigest { Skip, Take };

class Firmware {
public:
    // Largest segment, and the largest write message of the bus.
    static constexpr int MaxSegment = 64;

    Firmware() = default;

    // Reads a HEX file whole (below 16 MiB) and loads it; the firmware is
    // empty after any failure. A file that reports no length (a pipe, or a
    // file that reports 0 bytes) is read to its end, refused once it reaches
    // the limit; a FIFO without a writer reads as empty.
    LoadResult loadHexFile(const char* path, FileDigest digest = FileDigest::Skip);
    LoadResult loadHexFile(const std::string& path, FileDigest digest = FileDigest::Skip);
    // The SHA-256 (hex) of the bytes the last loadHexFile read, taken as it
    // read them when it was asked to; empty otherwise, after any other load
    // and after a failure.
    const std::string& fileSha256() const { return digest; }
    // Loads HEX text up to its first NUL; stays empty on the first bad line
    // (FormatFailure). A data span above 20 MiB loads as an empty firmware
    // with success. A null text loads empty.
    LoadResult loadHexText(const char* text);
    LoadResult loadHexText(const std::string& text);

    // True when the last load met an end-of-file record, wherever it stood.
    // Tools write it as the last record, so it is the only mark that a file
    // arrived whole; false after a failed load and before any load.
    bool hasEndRecord() const { return endRecord; }

    bool isEmpty() const { return binary.empty(); }
    int count() const { return static_cast<int>(binary.size()); }
    // Precondition 0 <= index < count(); checkIndex stops the program otherwise.
    const MemSegment& operator[](int index) const;

    Coverage coverage() const;
    // The plates behind markers, searched once when the firmware loaded.
    const PlateSearch& plateSearch() const { return plates; }
    // The one valid plate behind a marker; invalid when there is none or
    // more than one (plateSearch() tells which).
    PexTypePlate typePlate() const { return plates.plate(); }
    // "A90170_V10_B90060" from typePlate(); "A-----_V--_B-----" without one.
    std::string typeCode() const;
    // Fit of the firmware for a device with the given plate.
    QualificationResult checkQualificationFor(const PexTypePlate& device) const;

private:
    // Empties the firmware, as every load begins and every failure ends.
    void clear();
    // Searches the loaded image for its plates (FirmwareIdentity.cpp).
    void findPlates();

    std::vector<MemSegment> binary;
    bool endRecord = false;
    PlateSearch plates;
    std::string digest;
};
