// The UTC text of the trace's header and the run record's start time.
#include "Ground/UtcTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

// Turns fixed instants into UTC text and compares the result at whole seconds and at milliseconds.
// Each row carries one instant with both expected texts, so the two precisions are checked against
// the same input.
TEST(UtcTime, CalendarTextCutToItsPrecision)
{
    struct Case {
        const char* what;
        system_clock::time_point at;
        std::string seconds;
        std::string milliseconds;
    };
    // Midnight UTC at the start of the date; the rows add the time of day to it. For example, 5
    // seconds plus 6999 microseconds is 5.006999 s, which gives 05 and 05.006.
    const auto day = [](year_month_day date) { return system_clock::time_point(sys_days(date)); };
    const std::vector<Case> cases = {
        {"the epoch", system_clock::time_point(), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
        {"a leap day's last millisecond, not rounded up into March",
         day(2024y / February / 29) + hours(23) + minutes(59) + seconds(59) + milliseconds(999),
         "2024-02-29T23:59:59Z", "2024-02-29T23:59:59.999Z"},
        {"microseconds below the millisecond dropped",
         day(2025y / January / 2) + hours(3) + minutes(4) + seconds(5) + microseconds(6999),
         "2025-01-02T03:04:05Z", "2025-01-02T03:04:05.006Z"},
        {"past 2038, where a 32-bit time ends", day(2100y / March / 1) + milliseconds(1),
         "2100-03-01T00:00:00Z", "2100-03-01T00:00:00.001Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(printUtcTime(c.at, UtcPrecision::Seconds), c.seconds);
        EXPECT_EQ(printUtcTime(c.at, UtcPrecision::Milliseconds), c.milliseconds);
    }
}

}  // namespace
