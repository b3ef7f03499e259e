// The byte link's default write and what the serial and the TCP link share.
#include "Links/IODevice.h"

#include "Ground/EscapedText.h"
#include "Ground/Ground.h"
#include "Links/LinkSupport.h"
#include "Ground/Trace.h"

#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace LinkSupport {

void coutPortLine(const std::string& name, const std::string& text)
{
    coutMessage("Port: \"" + printEscaped(name) + "\": " + text);
}

// The descriptor was opened non-blocking so that open cannot wait for a
// carrier (or a connect be timed); later writes block again.
bool makeBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Closes a descriptor without caring about the result: the caller has
// already decided that it is done with it.
void closeQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

void tracePurged(std::size_t count)
{
    // Nearly every exchange purges; only the purges that threw something
    // away say anything about the line.
    if (count > 0 && Trace::active())
        Trace::event("purged " + std::to_string(count) + (count == 1 ? " byte" : " bytes"));
}

int millisUntil(std::chrono::steady_clock::time_point moment)
{
    const auto left = moment - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return millis > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(millis);
}

}  // namespace LinkSupport

// ------------------------------------------------------------------ IODevice

void IODevice::writeBytes(const UInt08* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        writeByte(bytes[i]);
}
