/*
 * Takes the offset from localtime_r, or 0 when that fails.
 */
#include "Ground/LocalOffset.h"

#include <ctime>

int localOffsetMinutes(long long utcSeconds)
{
    const std::time_t instant = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
    if (::localtime_r(&instant, &local) == nullptr)
        return 0;
    // Seconds to minutes: 19800 gives 330.
    return static_cast<int>(local.tm_gmtoff / 60);
}
