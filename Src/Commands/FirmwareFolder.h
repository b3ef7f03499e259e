// The firmware files of a folder: every file directly in it whose name ends
// in .hex, in any letter case.
//
// Internal to the commands library.
#pragma once

#include <optional>
#include <string>
#include <vector>

// None when path is no folder (a file, or nothing at all: the caller's
// load says which). Otherwise the paths of its HEX files, each the folder
// as given, a slash unless it ends in one (or a backslash), and the name,
// in the byte order of the names, so that a plan comes out the same on
// every run and every system. A folder that cannot be read lists nothing.
std::optional<std::vector<std::string>> hexFilesIn(const std::string& path, bool& readable);
