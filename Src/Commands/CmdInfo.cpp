// info: what a firmware file holds, how densely it fills its address range,
// and the identity stored in it. Needs no bus.
#include "Commands/Commands.h"
#include "Commands/FilePath.h"
#include "Commands/FirmwareLoading.h"
#include "Firmware/Firmware.h"
#include "Formats/Formats.h"
#include "Ground/EscapedText.h"

#include <cstdint>

namespace {

// Enough digits for the highest address, the same for both ends of the range.
int addressDigits(int last)
{
    if (last <= 0xFFFF)
        return 4;
    if (last <= 0xFFFFFF)
        return 6;
    return 8;
}

}  // namespace

RunOutcome cmdInfo(const ArgList& args, RunFacts::Notes& notes)
{
    std::string path;
    Firmware firmware;
    if (const RunOutcome loaded = loadNamedFirmware(args, notes, path, firmware); loaded != RunOutcome::Ok)
        return loaded;

    const PexTypePlate plate = firmware.typePlate();

    const Coverage coverage = firmware.coverage();
    const std::int64_t size = std::int64_t{coverage.last} - coverage.first + 1;
    const auto percentage = static_cast<std::int64_t>(static_cast<double>(coverage.bytes) * 100.0 /
                                                          static_cast<double>(size) + 0.5);
    const int digits = addressDigits(coverage.last);

    coutLine("");
    coutLine("   File name ............: " + printEscaped(splitPath(path).fileName));
    coutLine("   Binary size ..........: " + std::to_string(size) + " bytes");
    coutLine("   Coverage .............: " + std::to_string(coverage.bytes) + " bytes (" +
             std::to_string(percentage) + "%)");
    coutLine("   Address range ........: " + printHex(static_cast<unsigned>(coverage.first), digits) + "h .. " +
             printHex(static_cast<unsigned>(coverage.last), digits) + "h");
    coutLine("   Pex application ......: " + plate.applicationType().toString() + ", " +
             plate.applicationVersion().toString());
    coutLine("   Pex board target .....: " + plate.boardType().toString());
    coutLine("   Firmware type code ...: " + firmware.typeCode());
    return RunOutcome::Ok;
}
