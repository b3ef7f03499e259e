// Firmware identity: the type plate found behind its marker, the type code, and the fit for a device.
#include "Firmware/Firmware.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

}  // namespace

void Firmware::findPlates()
{
    // The search walks the firmware as the device's flash would hold it,
    // gaps erased to FFh. Neither the marker nor a valid plate holds an FFh
    // byte, so nothing is ever found across a gap, and the walk can go from
    // segment to segment instead of building an image of the whole span.
    std::vector<PexTypePlate>& found = plates.found;
    found.clear();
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
}

std::string Firmware::typeCode() const
{
    const PexTypePlate plate = typePlate();
    const std::string version = plate.applicationVersion().toString();  // "V1.0" or "V-.-"
    return plate.applicationType().toString() + "_V" + version.substr(1, 1) + version.substr(3, 1) + "_" +
           plate.boardType().toString();
}

QualificationResult Firmware::checkQualificationFor(const PexTypePlate& device) const
{
    using enum QualificationResult;
    if (!device.isValid())
        return DeviceSilent;
    if (binary.empty())
        return EmptyFirmware;
    const PexTypePlate plate = typePlate();
    if (!plate.isValid())
        return AnonymousFirmware;
    if (int(plate.boardType()) != int(device.boardType()))
        return OtherBoard;
    if (device.isProgramLoader())
        return DeviceInLoader;
    if (int(plate.applicationType()) != int(device.applicationType()))
        return OtherApplication;
    if (plate.applicationVersion() < device.applicationVersion())
        return OlderVersion;
    if (plate.applicationVersion() > device.applicationVersion())
        return NewerVersion;
    return SameVersion;
}
