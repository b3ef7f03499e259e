// What the POSIX serial link asks of its particular system: which kind of
// line a descriptor is, and the driver's latency setting. Linux's answers
// are in SerialLineLinux.cpp; another system adds its own file beside it.
#pragma once

#include <optional>

namespace SerialLineSystem {

// True when the descriptor is the slave side of a pseudo-terminal.
bool isPseudoTerminal(int fd);
// Asks the driver for low latency where it offers it: the flags found, to
// be put back at close. Nothing when the line has no such setting (a
// pseudo-terminal) or had it on already.
std::optional<int> requestLowLatency(int fd);
// Puts back the driver's flags that requestLowLatency found.
void restoreSerialFlags(int fd, int flags);

}  // namespace SerialLineSystem
