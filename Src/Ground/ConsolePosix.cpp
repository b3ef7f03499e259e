// The standard descriptors on POSIX systems.
#include "Ground/Console.h"

#include "Ground/Descriptors.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace Console {

namespace {

// A descriptor 0, 1 or 2 that the caller left closed would be the next one
// open() hands out: the serial line, the TCP socket or the trace would become
// standard output, and a device line would go onto the bus as a request.
// Each closed one gets /dev/null instead. Without /dev/null nothing can hold
// the place, and the run ends with status 1 before it opens anything.
bool guardStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lower descriptors are open by now, so open() takes this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            return false;
        }
    }
    return true;
}

}  // namespace

bool prepare()
{
    if (!guardStandardDescriptors())
        return false;
    // A reader of standard output that goes away, or a peer that closes,
    // must not end the program in the middle of an upload: the write then
    // fails with EPIPE, and the caller of the write decides what that means.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

void restore() {}

int writeFailure(int error)
{
    return error != 0 ? error : EIO;
}

void writeStandardError(const std::string& text)
{
    Descriptors::writeAll(2, text.data(), text.size());
}

}  // namespace Console
