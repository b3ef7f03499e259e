// rename: gives a firmware file the name its own type code dictates, so that
// firmware files can be told apart by name. Needs no bus.
#include "CmdCommon.h"
#include "Commands.h"
#include "Firmware.h"

#include <cstdio>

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
    // rename replaces a file of the new name, which is what a technician
    // renaming a fresh copy of the same firmware wants.
    if (std::rename(path.c_str(), newPath.c_str()) != 0) {
        coutLine(std::string(ProgramName) + ": Renaming file failed.");
        return false;
    }
    return true;
}
