// The report's files on Windows, under names of UTF-8 made wide. The
// temporary file is made with CREATE_NEW, so that it is never one that
// somebody else put there. A record file is opened with every sharing
// allowed: a run that appends its record to it meanwhile must not fail.
#include "Report/DayFile.h"

#include "Ground/AppendFile.h"
#include "Ground/WideText.h"

#include <windows.h>

namespace {

constexpr DWORD Chunk = 1 << 20;

}  // namespace

bool DayInput::open(const std::string& path)
{
    close();
    const HANDLE file = ::CreateFileW(wideOf(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information{};
    // A disk file only: a pipe or a console could keep a read waiting.
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &information)
        || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        closeQuietly(file);
        return false;
    }
    handle = file;
    id = {information.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    return true;
}

long long DayInput::read(char* buffer, std::size_t size)
{
    if (handle == NoFile)
        return -1;
    DWORD got = 0;
    const DWORD want = size < Chunk ? static_cast<DWORD>(size) : Chunk;
    if (!::ReadFile(handle, buffer, want, &got, nullptr))
        return -1;
    return got;
}

long long DayInput::readSomeAt(std::uint64_t offset, char* buffer, std::size_t size)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = size < Chunk ? static_cast<DWORD>(size) : Chunk;
    if (!::ReadFile(handle, buffer, want, &got, &at))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

void DayInput::close()
{
    closeQuietly(handle);
    handle = NoFile;
}

std::size_t DayOutput::folderEnd(const std::string& path)
{
    return path.find_last_of("/\\");
}

std::string DayOutput::processNumber()
{
    return std::to_string(::GetCurrentProcessId());
}

bool DayOutput::makeNew(const std::string& candidate, bool& taken)
{
    const HANDLE file = ::CreateFileW(wideOf(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    taken = file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS;
    if (file == INVALID_HANDLE_VALUE)
        return false;
    handle = file;
    return true;
}

bool DayOutput::flushBuffer()
{
    if (!failed && !writeAll(handle, buffer.data(), buffer.size()))
        failed = true;
    buffer.clear();
    return !failed;
}

bool DayOutput::closeFile()
{
    if (handle == NoFile)
        return true;
    const bool closed = ::CloseHandle(handle) != 0;
    handle = NoFile;
    return closed;
}

void DayOutput::removeTemporary()
{
    ::DeleteFileW(wideOf(tempPath).c_str());
}
