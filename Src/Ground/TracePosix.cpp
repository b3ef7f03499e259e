// The trace file on POSIX systems. O_NONBLOCK stays set: a FIFO that nobody
// reads cannot be opened, and a write to a pipe that is full fails with
// EAGAIN instead of waiting for the reader.
#include "Ground/TracePlatform.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace Trace::Platform {

namespace {

int traceFd = -1;

}  // namespace

bool open(const std::string& file)
{
    close();
    // A terminal named as the trace must not become the controlling terminal.
    traceFd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    return traceFd >= 0;
}

bool isOpen()
{
    return traceFd >= 0;
}

bool append(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(traceFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void close()
{
    if (traceFd >= 0)
        ::close(traceFd);
    traceFd = -1;
}

long long processId()
{
    return ::getpid();
}

bool utcTime(std::time_t moment, std::tm& utc)
{
    return ::gmtime_r(&moment, &utc) != nullptr;
}

}  // namespace Trace::Platform
