// What the serial and the TCP link share; no concern of their users. The
// descriptor functions are the POSIX links' alone (LinkSupportPosix.cpp).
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
// Clears O_NONBLOCK on the descriptor; false when that fails.
bool makeBlocking(int fd);
// Closes the descriptor, if any, ignoring the result.
void closeQuietly(int fd);
// How long takeIfNext waits for a byte that has not arrived yet: a few
// character times of a 57600-baud line, and the gap between two pieces of
// one reply over TCP.
inline constexpr std::chrono::milliseconds FollowingByteWait{3};
// Records the count of discarded bytes in the trace, when there were any.
void tracePurged(std::size_t count);
// Waits until the descriptor is ready for events or the moment has come,
// through signals and poll's rounding of its timeout: the events that
// happened (POLLHUP and POLLERR included), 0 when the moment came first,
// -1 with errno on a failure of poll itself.
int awaitReady(int fd, short events, std::chrono::steady_clock::time_point until);

}  // namespace LinkSupport
