// The computer's DNS host name, as the POSIX systems' gethostname gives it;
// asked without Winsock, which this run may never start.
#include "RunRecord/HostName.h"

#include "Ground/WideText.h"

#include <windows.h>

std::string hostName()
{
    wchar_t name[256] = {};
    DWORD size = sizeof name / sizeof name[0];
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return std::string();
    return utf8Of(std::wstring(name, size));
}
