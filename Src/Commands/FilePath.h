// Cutting a file's path into its folder and its name.
//
// Internal to the commands library.
#pragma once

#include <string>

// A path cut behind its last slash or backslash (files made on either kind
// of system name their folders both ways). The folder keeps its separator,
// so folder + fileName is the path again; without a separator the folder
// is empty.
struct PathParts {
    std::string folder;
    std::string fileName;
};
PathParts splitPath(const std::string& path);
