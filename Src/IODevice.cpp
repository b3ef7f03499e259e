// The byte link's default write and what the serial and the TCP link share.
#include "IODevice.h"

#include "EscapedText.h"
#include "Ground.h"
#include "LinkSupport.h"
#include "Trace.h"

#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace LinkSupport {

void coutPortLine(const std::string& name, const std::string& text)
{
    coutLine(std::string(ProgramName) + ": Port: \"" + printEscaped(name) + "\": " + text);
}

// The descriptor was opened non-blocking so that open cannot wait for a
// carrier; every later read must block for the VTIME gap again.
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
        Trace::event("purged " + std::to_string(count) + " bytes");
}

}  // namespace LinkSupport

// ------------------------------------------------------------------ IODevice

void IODevice::writeBytes(const UInt08* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        writeByte(bytes[i]);
}
