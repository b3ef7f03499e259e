// Appending on Windows: FILE_APPEND_DATA puts every write at the end, and a
// lock over the whole file (LockFileEx, exclusive, waiting) keeps a second
// run from writing between the pieces of a line.
#include "Report/ReportFile.h"

#include "Ground/WideText.h"

#include <windows.h>

namespace {

HANDLE handleOf(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

ReportFile::~ReportFile()
{
    close();
}

bool ReportFile::open(const std::string& path)
{
    close();
    const HANDLE file = ::CreateFileW(wideOf(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    handle = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool ReportFile::append(const std::string& line)
{
    if (handle == -1)
        return false;
    OVERLAPPED whole{};
    if (!::LockFileEx(handleOf(handle), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
        return false;
    std::size_t done = 0;
    while (done < line.size()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(line.size() - done);
        if (!::WriteFile(handleOf(handle), line.data() + done, piece, &written, nullptr) || written == 0)
            break;
        done += written;
    }
    OVERLAPPED unlock{};
    ::UnlockFileEx(handleOf(handle), 0, MAXDWORD, MAXDWORD, &unlock);
    return done == line.size();
}

void ReportFile::close()
{
    if (handle != -1)
        ::CloseHandle(handleOf(handle));
    handle = -1;
}
