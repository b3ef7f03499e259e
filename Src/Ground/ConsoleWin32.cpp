// The standard streams and the console on Windows: the same bytes as on
// POSIX systems, whatever the console would make of them.
#include "Ground/Console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace Console {

namespace {

// The console's output code page before the run; 0 while there is nothing
// to put back (no console, or it showed UTF-8 already).
UINT savedOutputCodePage = 0;

// A standard stream without a handle behind it (a program started detached,
// or with a handle closed) writes into the null device, as a closed
// descriptor does on POSIX systems: the run goes on and prints nowhere.
bool guardStandardStream(std::FILE* stream, int fd, const char* mode)
{
    const intptr_t handle = ::_get_osfhandle(fd);
    if (handle != -1 && handle != -2)
        return true;
    return std::freopen("NUL", mode, stream) != nullptr;
}

}  // namespace

bool prepare()
{
    if (!guardStandardStream(stdin, 0, "rb") || !guardStandardStream(stdout, 1, "wb")
        || !guardStandardStream(stderr, 2, "wb"))
        return false;
    // Text mode would turn every LF into CR LF: the output of a script's run
    // must be the bytes that the same run gives on Linux.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // Device labels are UTF-8; a console shows them right only in its UTF-8
    // code page, which the user's later programs may not expect.
    const UINT before = ::GetConsoleOutputCP();
    if (before != 0 && before != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        savedOutputCodePage = before;
        std::atexit(restore);
    }
    return true;
}

void restore()
{
    if (savedOutputCodePage != 0)
        ::SetConsoleOutputCP(savedOutputCodePage);
    savedOutputCodePage = 0;
}

// The C runtime turns a pipe without a reader (ERROR_NO_DATA) into EINVAL,
// which would tell the user of a closed pipe about an invalid argument. A
// write of a valid buffer to standard output has no other cause for EINVAL.
int writeFailure(int error)
{
    if (error != EINVAL)
        return error != 0 ? error : EIO;
    const DWORD cause = ::GetLastError();
    const bool pipe = ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
    return cause == ERROR_NO_DATA || cause == ERROR_BROKEN_PIPE || pipe ? EPIPE : EINVAL;
}

void writeStandardError(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace Console
