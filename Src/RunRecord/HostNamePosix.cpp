/*
 * Asks gethostname, using a zeroed local buffer.
 */
#include "RunRecord/HostName.h"

#include <unistd.h>

std::string hostName()
{
    char name[256] = {};
    // The last byte stays zero, ending even truncated names.
    if (::gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}
