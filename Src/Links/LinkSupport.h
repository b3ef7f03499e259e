// What the serial and the TCP link share on every platform; no concern of
// their users. The POSIX links' descriptor helpers are "Ground/Descriptors.h".
#pragma once

#include "Ground/Outcome.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace LinkSupport {

// "durevu: Port: \"<name>\": <text>", and the outcome the line names.
RunOutcome coutPortLine(RunOutcome outcome, const std::string& name, const std::string& text);
// A serial line counts as quiet after this much silence: some hundred
// character times at 57600 baud, so a reply still on its way has shown
// itself, and short enough that a user does not notice it.
inline constexpr std::chrono::milliseconds QuietGap{20};
// A line that chatters without end is taken as it is after this long.
inline constexpr std::chrono::milliseconds LongestQuietWait{250};
// How long takeIfNext waits for a byte that has not arrived yet: a few
// character times of a 57600-baud line, and the gap between two pieces of
// one reply over TCP.
inline constexpr std::chrono::milliseconds FollowingByteWait{3};
// Records the count of discarded bytes in the trace, when there were any.
void tracePurged(std::size_t count);

}  // namespace LinkSupport
