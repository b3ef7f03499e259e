// Renaming a file in place, as each platform must do it so that no file is
// ever lost (RenamePosix.cpp, RenameWin32.cpp).
#pragma once

#include <string>

enum class RenameOutcome {
    Renamed,
    // Both names lead to one file, which therefore carries the new name
    // already: nothing was done.
    AlreadyNamed,
    Failed,
};

// Gives the file named from the name to, replacing a file of that name.
// Two names of one file are left alone: renaming would gain nothing and can
// lose everything (a symbolic link moved onto the file it leads to replaces
// that file and then leads to itself); a second hard link is such a pair.
// Only where the file system ignores letter case and to differs from the
// file's own name in letter case alone is the file renamed: its name's case
// changes.
RenameOutcome renameFile(const std::string& from, const std::string& to);
