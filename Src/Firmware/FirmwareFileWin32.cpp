// FirmwareFile on Windows: the wide calls, so that any file name opens, and
// shared with writers and deletion, so that a file open in an editor can
// still be read.
#include "Firmware/FirmwareFile.h"

#include "Ground/WideText.h"

#include <windows.h>

FirmwareFile::~FirmwareFile()
{
    if (handle != NoFile)
        ::CloseHandle(handle);
}

bool FirmwareFile::open(const char* path)
{
    const HANDLE file = ::CreateFileW(wideOf(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    handle = file;
    LARGE_INTEGER size{};
    if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileSizeEx(file, &size) && size.QuadPart > 0
        && size.QuadPart <= 0x7FFFFFFF)
        reported = static_cast<long>(size.QuadPart);
    return true;
}

long FirmwareFile::read(char* buffer, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const DWORD ask = size - got > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size - got);
        DWORD n = 0;
        if (!::ReadFile(handle, buffer + got, ask, &n, nullptr)) {
            // A pipe whose writer has gone has reached its end.
            if (::GetLastError() == ERROR_BROKEN_PIPE)
                break;
            return -1;
        }
        if (n == 0)
            break;
        got += n;
    }
    if (hash)
        hash->add(buffer, got);
    return static_cast<long>(got);
}
