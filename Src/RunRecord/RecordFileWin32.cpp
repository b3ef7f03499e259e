// Appending on Windows: under a lock over the whole file (LockFileEx,
// exclusive, tried until the wait is over) the line goes to the file's end, so that a second run
// never writes between the pieces of a line; a line that could not be
// written whole is cut off again under the same lock. The NUL device takes
// anything and cannot be locked: it is written without.
#include "RunRecord/RecordFile.h"

#include "Ground/AppendFile.h"
#include "Ground/Trace.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include <windows.h>

namespace {

bool namesNullDevice(const std::string& path)
{
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return lower == "nul" || lower == "nul:" || lower == "\\\\.\\nul";
}

// A run that holds the lock only writes one line; a lock held longer
// belongs to something stuck.
bool lockWithin(HANDLE file, std::chrono::milliseconds wait)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    for (bool told = false;;) {
        OVERLAPPED whole{};
        if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
            return true;
        if (::GetLastError() != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= until)
            return false;
        if (!told) {
            Trace::event("report file locked by another run; waiting");
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

RecordFile::~RecordFile()
{
    close();
}

bool RecordFile::open(const std::string& path)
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

bool RecordFile::append(const std::string& line)
{
    if (handle == NoFile)
        return false;
    if (!plain)
        return writeAll(handle, line.data(), line.size());
    if (!lockWithin(handle, LockWait))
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

void RecordFile::close()
{
    closeQuietly(handle);
    handle = NoFile;
}
