/*
 * Cuts at the last separator: "a/b\c.hex" gives "a/b\" and "c.hex".
 */
#include "Commands/FilePath.h"

PathParts splitPath(const std::string& path)
{
    const std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, cut + 1), path.substr(cut + 1)};
}
