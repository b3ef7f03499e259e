// A moment as UTC text, the same on every platform: made from the standard
// library's calendar, so no system's broken-down time is needed.
#pragma once

#include <chrono>
#include <string>

// How finely printUtcTime shows the moment.
enum class UtcPrecision { Seconds, Milliseconds };

// ISO 8601 in UTC: "2026-12-17T16:34:11Z", or with Milliseconds
// "2026-12-17T16:34:11.185Z"; the moment is cut, not rounded.
std::string printUtcTime(std::chrono::system_clock::time_point at, UtcPrecision precision);
