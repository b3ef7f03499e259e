// rename: gives a firmware file the name its own type code dictates, so that
// firmware files can be told apart by name. Needs no bus.
#include "Commands/CmdCommon.h"
#include "Commands/Commands.h"
#include "Firmware/Firmware.h"
#include "Ground/Rename.h"

bool cmdRename(const ArgList& args)
{
    std::string path;
    Firmware firmware;
    PexTypePlate plate;
    if (!loadNamedFirmware(args, path, firmware, plate))
        return false;

    // The file stays in its directory, whichever separator names it.
    const std::string directory = splitPath(path).folder;
    const std::string newPath = directory + firmware.typeCode() + ".hex";
    if (newPath == path)
        return true;
    // A file of the new name is replaced, which is what a technician
    // renaming a fresh copy of the same firmware wants; two names of one
    // file are left alone.
    if (renameFile(path, newPath) == RenameOutcome::Failed) {
        coutMessage("Renaming file failed.");
        return false;
    }
    return true;
}
