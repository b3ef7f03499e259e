// The append-only file on Windows.
#include "Ground/AppendFile.h"

#include "Ground/WideText.h"

#include <windows.h>

FileHandle openForAppending(const std::string& path)
{
    // The default security attributes: not inherited by child processes.
    // SYNCHRONIZE lets a caller wait for a lock on the file.
    const HANDLE file = ::CreateFileW(wideOf(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? NoFile : file;
}
