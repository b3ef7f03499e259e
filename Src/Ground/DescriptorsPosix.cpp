// The descriptor helpers of the POSIX files.
#include "Ground/Descriptors.h"

#include "Ground/Interrupt.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Descriptors {

bool writeAll(int fd, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A descriptor is opened non-blocking so that open cannot wait for a
// carrier (or a connect be timed); later writes block again.
bool makeBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool makeNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The caller has already decided that it is done with the descriptor.
void closeQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

int awaitReady(int fd, short events, std::chrono::steady_clock::time_point until)
{
    for (;;) {
        // A request to end that ends this wait is acted on within a slice,
        // also when it came just before poll began.
        Interrupt::endIfWaitEnds();
        // Rounded up, so that poll does not give up before the moment.
        const auto left = std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(Interrupt::WaitSliceMilliseconds));
        const auto millis = left <= std::chrono::steady_clock::duration::zero()
                                ? 0
                                : std::chrono::ceil<std::chrono::milliseconds>(left).count();
        struct pollfd waiting = {fd, events, 0};
        const int ready = ::poll(&waiting, 1, millis > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(millis));
        if (ready > 0)
            return waiting.revents;
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready == 0 && std::chrono::steady_clock::now() >= until)
            return 0;
    }
}

}  // namespace Descriptors
