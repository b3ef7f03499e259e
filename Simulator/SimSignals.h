// How durevu-sim learns that it is to stop: SIGINT or SIGTERM on POSIX
// (SimSignalsPosix.cpp), Ctrl-C, Ctrl-Break or the console's close on
// Windows (SimSignalsWin32.cpp).
#pragma once

#include <atomic>

namespace gwsim {

// From now on, a request to stop sets the flag, which must outlive the
// program's serving. A peer that goes away never ends the program.
void catchStopSignals(std::atomic<bool>& stop);

}  // namespace gwsim
