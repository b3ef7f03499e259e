// Appending on Windows: under a lock over the whole file (LockFileEx,
// exclusive, waiting) the line goes to the file's end, so that a second run
// never writes between the pieces of a line; a line that could not be
// written whole is cut off again under the same lock. The NUL device takes
// anything and cannot be locked: it is written without.
#include "Report/ReportFile.h"

#include "Ground/AppendFile.h"

#include <algorithm>
#include <cctype>

#include <windows.h>

namespace {

bool namesNullDevice(const std::string& path)
{
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return lower == "nul" || lower == "nul:" || lower == "\\\\.\\nul";
}

}  // namespace

ReportFile::~ReportFile()
{
    close();
}

bool ReportFile::open(const std::string& path)
{
    close();
    const FileHandle file = openForAppending(path, AppendAccess::ReadAndCut);
    if (file == NoFile)
        return false;
    const DWORD type = ::GetFileType(file);
    const bool nullDevice = type == FILE_TYPE_CHAR && namesNullDevice(path);
    if (type != FILE_TYPE_DISK && !nullDevice) {
        closeQuietly(file);
        return false;
    }
    handle = file;
    plain = !nullDevice;
    return true;
}

bool ReportFile::append(const std::string& line)
{
    if (handle == NoFile)
        return false;
    if (!plain)
        return writeAll(handle, line.data(), line.size());
    OVERLAPPED whole{};
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
        return false;
    bool written = false;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle, &size)) {
        char last = '\n';
        if (size.QuadPart > 0) {
            OVERLAPPED at{};
            const ULONGLONG offset = static_cast<ULONGLONG>(size.QuadPart - 1);
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD got = 0;
            if (!::ReadFile(handle, &last, 1, &got, &at) || got != 1)
                last = '\n';
        }
        if (::SetFilePointerEx(handle, size, nullptr, FILE_BEGIN)) {
            const std::string piece = last == '\n' ? line : '\n' + line;
            written = writeAll(handle, piece.data(), piece.size());
            // Where the cut fails, the damaged line stays and the next run
            // starts on a fresh line.
            if (!written && ::SetFilePointerEx(handle, size, nullptr, FILE_BEGIN))
                ::SetEndOfFile(handle);
        }
    }
    OVERLAPPED unlock{};
    ::UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &unlock);
    return written;
}

void ReportFile::close()
{
    closeQuietly(handle);
    handle = NoFile;
}
