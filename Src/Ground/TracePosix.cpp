// The trace file on POSIX systems. O_NONBLOCK stays set: a FIFO that nobody
// reads cannot be opened, and a write to a pipe that is full fails with
// EAGAIN instead of waiting for the reader.
#include "Ground/TracePlatform.h"

#include "Ground/Descriptors.h"
#include "Ground/NativeHandle.h"

#include <fcntl.h>
#include <unistd.h>

namespace Trace::Platform {

namespace {

FileHandle traceFd = NoFile;

}  // namespace

bool open(const std::string& file)
{
    close();
    // A terminal named as the trace must not become the controlling terminal.
    traceFd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    return traceFd != NoFile;
}

bool isOpen()
{
    return traceFd != NoFile;
}

bool append(const std::string& text)
{
    return Descriptors::writeAll(traceFd, text.data(), text.size());
}

void close()
{
    Descriptors::closeQuietly(traceFd);
    traceFd = NoFile;
}

long long processId()
{
    return ::getpid();
}

}  // namespace Trace::Platform
