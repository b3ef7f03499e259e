/*
 * Splits the moment into a calendar date and a time of day, and prints both with fixed-width
 * fields.
 */
#include "Ground/UtcTime.h"

#include <cstdio>

std::string printUtcTime(std::chrono::system_clock::time_point at, UtcPrecision precision)
{
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(at);
    // Rounds down to midnight, before 1970 too, so that the time of day left over is never
    // negative.
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{now - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    std::string printed = text;
    if (precision == UtcPrecision::Milliseconds) {
        // Padded to three digits, since 7 ms must read ".007" and not ".7".
        std::snprintf(text, sizeof text, ".%03d", static_cast<int>(time.subseconds().count()));
        printed += text;
    }
    return printed + "Z";
}
