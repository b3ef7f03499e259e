// The append-only file on Windows.
#include "Ground/AppendFile.h"

#include "Ground/WideText.h"

#include <windows.h>

FileHandle openForAppending(const std::string& path, AppendAccess access)
{
    // The default security attributes: not inherited by child processes.
    // SYNCHRONIZE lets a caller wait for a lock on the file.
    const DWORD rights = access == AppendAccess::EndOnly ? FILE_APPEND_DATA : GENERIC_READ | GENERIC_WRITE;
    const HANDLE file = ::CreateFileW(wideOf(path).c_str(), rights | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? NoFile : file;
}

bool writeAll(FileHandle file, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        DWORD written = 0;
        const std::size_t left = size - done;
        const DWORD piece = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        if (!::WriteFile(file, bytes + done, piece, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

void closeQuietly(FileHandle file)
{
    if (file != NoFile)
        ::CloseHandle(file);
}
