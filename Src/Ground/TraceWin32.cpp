// The trace file on Windows: opened for appending only, so that every write
// lands at the end as one piece even when two runs share the file, and
// shared with readers, writers and deletion, so that a user can watch it,
// or remove it, while a run writes.
#include "Ground/TracePlatform.h"

#include "Ground/WideText.h"

#include <windows.h>

namespace Trace::Platform {

namespace {

HANDLE traceFile = INVALID_HANDLE_VALUE;

}  // namespace

bool open(const std::string& file)
{
    close();
    // The default security attributes: not inherited by child processes.
    traceFile = ::CreateFileW(wideOf(file).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    return traceFile != INVALID_HANDLE_VALUE;
}

bool isOpen()
{
    return traceFile != INVALID_HANDLE_VALUE;
}

bool append(const std::string& text)
{
    DWORD written = 0;
    return ::WriteFile(traceFile, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)
           && written == text.size();
}

void close()
{
    if (traceFile != INVALID_HANDLE_VALUE)
        ::CloseHandle(traceFile);
    traceFile = INVALID_HANDLE_VALUE;
}

long long processId()
{
    return static_cast<long long>(::GetCurrentProcessId());
}

bool utcTime(std::time_t moment, std::tm& utc)
{
    return ::gmtime_s(&utc, &moment) == 0;
}

}  // namespace Trace::Platform
