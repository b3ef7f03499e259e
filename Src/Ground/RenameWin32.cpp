// Windows paths in every form the wide calls take (backslashes, drive
// letters, UNC names), and NTFS, which ignores letter case: "A.HEX" and
// "A.hex" are one directory entry there, and renaming the one to the other
// changes the stored name's case.
#include "Ground/Rename.h"

#include "Ground/WideText.h"

#include <optional>

#include <windows.h>

namespace {

struct FileIdentity {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
    bool operator==(const FileIdentity&) const = default;
};

// The file a name leads to (links followed); nothing when there is none.
std::optional<FileIdentity> identityOf(const std::wstring& name)
{
    // No access asked for, so that a file open elsewhere still answers;
    // backup semantics let a directory answer as well.
    const HANDLE file = ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    if (!known)
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The name of the directory entry that name reaches, as the file system
// stores it (its letter case included).
std::wstring storedNameOf(const std::wstring& name)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(name.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return {};
    ::FindClose(search);
    return found.cFileName;
}

std::wstring lastComponentOf(const std::wstring& name)
{
    const std::size_t cut = name.find_last_of(L"/\\:");
    return cut == std::wstring::npos ? name : name.substr(cut + 1);
}

}  // namespace

RenameOutcome renameFile(const std::string& from, const std::string& to)
{
    const std::wstring source = wideOf(from);
    const std::wstring target = wideOf(to);
    const std::optional<FileIdentity> sourceFile = identityOf(source);
    if (sourceFile && sourceFile == identityOf(target)) {
        // One directory entry under two spellings, or two entries of one
        // file (hard links, a symbolic link)? Only the first is renamed, and
        // only when the stored name's letter case is not the new one yet.
        const std::wstring stored = storedNameOf(source);
        if (stored.empty() || stored != storedNameOf(target) || stored == lastComponentOf(target))
            return RenameOutcome::AlreadyNamed;
        return ::MoveFileExW(source.c_str(), target.c_str(), 0) ? RenameOutcome::Renamed
                                                                : RenameOutcome::Failed;
    }
    return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? RenameOutcome::Renamed
                                                                                    : RenameOutcome::Failed;
}
