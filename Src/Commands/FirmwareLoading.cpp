/*
 * Turns the results of loading a HEX file and of searching it for type plates into printed
 * messages and the outcomes they name. loadNamedFirmware chains the steps: it reads the file name,
 * loads the file, hands the firmware to the notes and returns the outcome of the plate search. A
 * step that fails ends the chain.
 */
#include "Commands/FirmwareLoading.h"

#include "Commands/ParamReader.h"
#include "Firmware/Firmware.h"
#include "Ground/EscapedText.h"

RunOutcome loadFirmwareFile(const std::string& path, Firmware& firmware, const RunFacts::Notes& notes)
{
    return loadFirmwareFile(path, firmware, notes.keepsRecord() ? FileDigest::Take : FileDigest::Skip);
}

RunOutcome loadFirmwareFile(const std::string& path, Firmware& firmware, FileDigest digest)
{
    const std::string name = printEscaped(path);
    switch (firmware.loadHexFile(path, digest)) {
    case LoadResult::Loaded:
        return RunOutcome::Ok;
    case LoadResult::OpenFailure:
        return failWith(RunOutcome::FileError, "File open failure: \"" + name + "\".");
    case LoadResult::SizeExceeded:
        return failWith(RunOutcome::FileError, "HEX file \"" + name + "\": Size exceeded (16 MiB max).");
    case LoadResult::FormatFailure:
        return failWith(RunOutcome::FileError, "HEX text format failure.");
    }
    // Reached only by a value that no case above handles.
    return RunOutcome::Failed;
}

RunOutcome coutPlateSearchFailure(const PlateSearch& search)
{
    if (search.isUnique())
        return RunOutcome::Ok;
    if (search.found.empty())
        return failWith(RunOutcome::AnonymousFirmware, "No type plate found in binary.");
    // The outcome is held back until the plates are listed, since this heading must come before
    // them.
    const RunOutcome ambiguous =
        failWith(RunOutcome::AnonymousFirmware, "Ambigious type plates found in binary:");
    for (std::size_t k = 0; k < search.found.size(); ++k) {
        const PexTypePlate& plate = search.found[k];
        coutLine(std::to_string(k + 1) + ": " + plate.applicationType().toString() + " " +
                 plate.applicationVersion().toString() + " " + plate.boardType().toString());
    }
    return ambiguous;
}

RunOutcome loadNamedFirmware(const ArgList& args, RunFacts::Notes& notes, std::string& path, Firmware& firmware)
{
    ParamReader params(args, notes);
    if (!params.require("<filename>"))
        return params.failure();
    // Set before the check for further words, so the caller has the name even when that check
    // fails.
    path = params.word();
    params.skip();
    if (!params.expectEnd())
        return params.failure();
    if (const RunOutcome loaded = loadFirmwareFile(path, firmware, notes); loaded != RunOutcome::Ok)
        return loaded;
    // Noted before the plate search is judged, so the notes get the firmware even when its plate
    // is missing or ambiguous.
    notes.firmware(path, firmware);
    return coutPlateSearchFailure(firmware.plateSearch());
}
