// Appending on Windows: under a lock over the whole file (LockFileEx,
// exclusive, waiting) the line goes to the file's end, so that a second run
// never writes between the pieces of a line; a line that could not be
// written whole is cut off again under the same lock. The NUL device takes
// anything and cannot be locked: it is written without.
#include "Report/ReportFile.h"

#include "Ground/WideText.h"

#include <algorithm>
#include <cctype>

#include <windows.h>

namespace {

HANDLE handleOf(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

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
    const HANDLE file = ::CreateFileW(wideOf(path).c_str(), GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = ::GetFileType(file);
    const bool nullDevice = type == FILE_TYPE_CHAR && namesNullDevice(path);
    if (type != FILE_TYPE_DISK && !nullDevice) {
        ::CloseHandle(file);
        return false;
    }
    handle = reinterpret_cast<std::intptr_t>(file);
    plain = !nullDevice;
    return true;
}

bool ReportFile::append(const std::string& line)
{
    if (handle == -1)
        return false;
    if (!plain)
        return writeAll(line);
    OVERLAPPED whole{};
    if (!::LockFileEx(handleOf(handle), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
        return false;
    bool written = false;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handleOf(handle), &size)) {
        char last = '\n';
        if (size.QuadPart > 0) {
            OVERLAPPED at{};
            const ULONGLONG offset = static_cast<ULONGLONG>(size.QuadPart - 1);
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD got = 0;
            if (!::ReadFile(handleOf(handle), &last, 1, &got, &at) || got != 1)
                last = '\n';
        }
        if (::SetFilePointerEx(handleOf(handle), size, nullptr, FILE_BEGIN)) {
            written = writeAll(last == '\n' ? line : '\n' + line);
            // Where the cut fails, the damaged line stays and the next run
            // starts on a fresh line.
            if (!written && ::SetFilePointerEx(handleOf(handle), size, nullptr, FILE_BEGIN))
                ::SetEndOfFile(handleOf(handle));
        }
    }
    OVERLAPPED unlock{};
    ::UnlockFileEx(handleOf(handle), 0, MAXDWORD, MAXDWORD, &unlock);
    return written;
}

bool ReportFile::writeAll(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(bytes.size() - done);
        if (!::WriteFile(handleOf(handle), bytes.data() + done, piece, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

void ReportFile::close()
{
    if (handle != -1)
        ::CloseHandle(handleOf(handle));
    handle = -1;
}
