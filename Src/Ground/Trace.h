// A record of what went over the wire, for finding out why a gateway
// misbehaves: appended to a file the user names, never printed. The lowest
// layer: the links and everything above may record, it knows none of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Trace {

// The environment variable that names the trace file.
inline constexpr const char* Variable = "DUREVU_TRACE";

// Appends the header line "# <program> <version> <UTC time> pid <pid>:
// <program> <arguments>" to file, each argument quoted where a POSIX shell
// needs it to read the argument back, and records every later event there,
// timed from now. False when file cannot be opened for appending without waiting
// (a FIFO that nobody reads is such a file); nothing is recorded then.
// Prints nothing.
bool start(const std::string& file, std::string_view program, std::string_view version,
           const std::vector<std::string>& arguments);
// True while events are recorded; lets a caller skip assembling an event.
bool active();
// One line: the milliseconds since start with three decimals, a blank and
// the text. Nothing when no record was started. A line that cannot be
// written at once (a full disk, a pipe that is full or has no reader) ends
// the record as stop() does.
void event(std::string_view text);
// Stops recording and closes the file (for tests that start more than one).
void stop();

}  // namespace Trace
