// upload: writes a firmware into a device through its program loader.
//
// The firmware's plate is compared with the device's first; the device is
// switched into its loader, every segment goes out as one write message
// (repeated up to nine times when it is not acknowledged), and the device is
// switched back and asked who it is now. The command either ends with
// "Programming device successful." or says that it failed.
#include "Commands/Commands.h"
#include "Commands/DeviceMessages.h"
#include "Commands/DeviceUpload.h"
#include "Commands/FirmwareLoading.h"
#include "Commands/ParamReader.h"
#include "Commands/RunFacts.h"
#include "Firmware/Firmware.h"
#include "Ground/EscapedText.h"

namespace {

RunOutcome failFirmware(RunOutcome outcome, const std::string& filename, const std::string& text)
{
    return failWith(outcome, "Firmware in \"" + printEscaped(filename) + "\" " + text);
}

RunOutcome upload(const ArgList& args, RavUze& client, RunFacts::Notes& notes)
{
    ParamReader params(args, notes);
    if (!params.require("<filename>"))
        return params.failure();
    const std::string filename = params.word();
    params.skip();
    Firmware firmware;
    if (const RunOutcome loaded = loadFirmwareFile(filename, firmware, notes); loaded != RunOutcome::Ok)
        return loaded;
    notes.firmware(filename, firmware);
    // A copy or download that broke off at a line boundary still loads, and
    // would put a fraction of the firmware into the device under a plate
    // that claims all of it. Not even force writes that; a file from a tool
    // that leaves the record out is mended by appending ":00000001FF".
    if (!firmware.isEmpty() && !firmware.hasEndRecord())
        return failFirmware(RunOutcome::FileError, filename, "has no end-of-file record; the file may be cut off.");
    PexAddress address;
    if (!params.openInterface(client) || !params.takeAddress(address))
        return params.failure();
    bool force = false;
    if (!params.takeClosingOption("force", force))
        return params.failure();
    if (locationsOverlap(firmware))
        return failFirmware(RunOutcome::FileError, filename, "overlaps itself in the 24-bit location space.");
    return uploadToDevice(client, address, firmware, filename, force, notes);
}

}  // namespace

RunOutcome cmdUpload(const ArgList& args, RunFacts::Notes& notes)
{
    RavUze client;
    return linkOr(client, upload(args, client, notes));
}
