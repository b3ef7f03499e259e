/*
 * Lists a folder by collecting the bare names that match, sorting them and only then putting the
 * folder in front. Two helpers convert between UTF-8 strings and filesystem paths.
 */
#include "Commands/FirmwareFolder.h"

#include "Params/Params.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 on every platform.
fs::path pathOf(const std::string& utf8)
{
    // A path made from a plain std::string would be read in the platform's narrow encoding, which
    // need not be UTF-8.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string textOf(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool isHexName(const std::string& name)
{
    // The bare name ".hex" has four characters and fails; "a.HEX" passes.
    return name.size() > 4 && lowerOf(name.substr(name.size() - 4)) == ".hex";
}

}  // namespace

std::optional<std::vector<std::string>> hexFilesIn(const std::string& path, bool& readable)
{
    readable = true;
    std::error_code error;
    if (path.empty() || !fs::is_directory(pathOf(path), error))
        return std::nullopt;
    std::vector<std::string> names;
    // Stepped with error codes: the listing must not throw halfway.
    fs::directory_iterator entry(pathOf(path), error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        const std::string name = textOf(entry->path().filename());
        // A folder that happens to be called x.hex holds no firmware.
        std::error_code notFile;
        if (isHexName(name) && !entry->is_directory(notFile))
            names.push_back(name);
    }
    // An error also ends the loop, so it is checked again here. The names found so far are
    // dropped, lest part of a folder pass for the whole.
    if (error) {
        readable = false;
        return std::vector<std::string>();
    }
    std::sort(names.begin(), names.end());
    const char last = path.back();
    const std::string folder = last == '/' || last == '\\' ? path : path + "/";
    for (std::string& name : names)
        name = folder + name;
    return names;
}
