// rename: gives a firmware file the name its own type code dictates, so that
// firmware files can be told apart by name. Needs no bus.
#include "Commands/CmdCommon.h"
#include "Commands/Commands.h"
#include "Commands/RunFacts.h"
#include "Firmware/Firmware.h"

#include <cstdio>

#include <sys/stat.h>

namespace {

// True when both names lead to one file (symbolic links followed).
bool sameFile(const std::string& one, const std::string& other)
{
    struct stat a {};
    struct stat b {};
    return ::stat(one.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev
           && a.st_ino == b.st_ino;
}

}  // namespace

bool cmdRename(const ArgList& args)
{
    std::string path;
    Firmware firmware;
    if (!loadNamedFirmware(args, path, firmware))
        return false;

    // The file stays in its directory, whichever separator names it.
    const std::string directory = splitPath(path).folder;
    const std::string newPath = directory + firmware.typeCode() + ".hex";
    if (newPath == path)
        return true;
    // Two names of one file: the file already carries its name. Renaming
    // would gain nothing and can lose everything: a symbolic link moved onto
    // the file it leads to replaces that file and then leads to itself. A
    // second hard link, or a name that differs only in letter case on a file
    // system that ignores case, is one file under two names as well.
    if (sameFile(path, newPath))
        return true;
    // rename replaces a file of the new name, which is what a technician
    // renaming a fresh copy of the same firmware wants.
    if (std::rename(path.c_str(), newPath.c_str()) != 0) {
        coutMessage("Renaming file failed.");
        return false;
    }
    RunFacts::renamedTo(newPath);
    return true;
}
