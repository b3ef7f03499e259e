// The byte link's default write and what the serial and the TCP link share
// on every platform.
#include "Links/IODevice.h"

#include "Ground/EscapedText.h"
#include "Ground/Ground.h"
#include "Ground/Trace.h"
#include "Links/LinkSupport.h"

#include <string>

namespace LinkSupport {

void coutPortLine(const std::string& name, const std::string& text)
{
    coutMessage("Port: \"" + printEscaped(name) + "\": " + text);
}

void tracePurged(std::size_t count)
{
    // Nearly every exchange purges; only the purges that threw something
    // away say anything about the line.
    if (count > 0 && Trace::active())
        Trace::event("purged " + std::to_string(count) + (count == 1 ? " byte" : " bytes"));
}

}  // namespace LinkSupport

// ------------------------------------------------------------------ IODevice

void IODevice::writeBytes(const UInt08* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        writeByte(bytes[i]);
}
