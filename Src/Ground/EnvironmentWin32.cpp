// The narrow environment is in the ANSI code page, which cannot hold every
// file name; the wide one can.
#include "Ground/Environment.h"

#include "Ground/WideText.h"

#include <cstdlib>

std::optional<std::string> environmentValue(const char* name)
{
    const wchar_t* value = ::_wgetenv(wideOf(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    return utf8Of(value);
}
