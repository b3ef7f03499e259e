// Windows has no tm_gmtoff: the local calendar time read back as if it were
// UTC differs from the instant by the offset.
#include "Ground/LocalOffset.h"

#include <ctime>

int localOffsetMinutes(long long utcSeconds)
{
    const __time64_t instant = utcSeconds;
    std::tm local{};
    if (::_localtime64_s(&local, &instant) != 0)
        return 0;
    const __time64_t asUtc = ::_mkgmtime64(&local);
    if (asUtc == -1)
        return 0;
    return static_cast<int>((asUtc - instant) / 60);
}
