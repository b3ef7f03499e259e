// Durations as the settings and the trace write them: whole seconds with
// an optional fraction ("5", "0.25"), to the thousandth.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Reads a number of seconds from 0 to a minute: digits with an optional
// fraction of at most three digits other than trailing zeros. Nothing else
// (no sign, blank, exponent or "inf"), so that a typing error is refused
// instead of guessed at. Empty for anything else.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text);

// A duration as the trace and the messages write it: seconds with no more
// decimals than it needs ("1", "0.25", "60").
std::string printSeconds(std::chrono::milliseconds duration);
