// rename: gives a firmware file the name its own type code dictates, so that
// firmware files can be told apart by name. Needs no bus.
#include "Commands/Commands.h"
#include "Commands/FilePath.h"
#include "Commands/FirmwareLoading.h"
#include "Commands/RunFacts.h"
#include "Firmware/Firmware.h"
#include "Ground/Rename.h"

RunOutcome cmdRename(const ArgList& args, RunFacts::Notes& notes)
{
    std::string path;
    Firmware firmware;
    if (const RunOutcome loaded = loadNamedFirmware(args, notes, path, firmware); loaded != RunOutcome::Ok)
        return loaded;


    // The file stays in its directory, whichever separator names it.
    const std::string directory = splitPath(path).folder;
    const std::string newPath = directory + firmware.typeCode() + ".hex";
    if (newPath == path)
        return RunOutcome::Ok;
    // A file of the new name is replaced, which is what a technician
    // renaming a fresh copy of the same firmware wants; two names of one
    // file are left alone.
    if (renameFile(path, newPath) == RenameOutcome::Failed)
        return failWith(RunOutcome::FileError, "Renaming file failed.");
    notes.renamedTo(newPath);
    return RunOutcome::Ok;
}
