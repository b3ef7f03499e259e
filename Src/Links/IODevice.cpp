// The byte link's default write.
#include "Links/IODevice.h"

void IODevice::writeBytes(const UInt08* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        writeByte(bytes[i]);
}
