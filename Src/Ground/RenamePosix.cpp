#include "Ground/Rename.h"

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

RenameOutcome renameFile(const std::string& from, const std::string& to)
{
    // A name that differs in letter case alone, on a file system that
    // ignores case, is the same file too; without a portable way to learn
    // the stored name, it is left as it is.
    if (sameFile(from, to))
        return RenameOutcome::AlreadyNamed;
    return std::rename(from.c_str(), to.c_str()) == 0 ? RenameOutcome::Renamed : RenameOutcome::Failed;
}
