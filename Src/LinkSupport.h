// What the serial and the TCP link share, defined in IODevice.cpp; no concern of their users.
#pragma once

#include <cstddef>
#include <string>

namespace LinkSupport {

// "durevu: Port: \"<name>\": <text>"
void coutPortLine(const std::string& name, const std::string& text);
// Clears O_NONBLOCK on the descriptor; false when that fails.
bool makeBlocking(int fd);
// Closes the descriptor, if any, ignoring the result.
void closeQuietly(int fd);
// Records the count of discarded bytes in the trace, when there were any.
void tracePurged(std::size_t count);

}  // namespace LinkSupport
