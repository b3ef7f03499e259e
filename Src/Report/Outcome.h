// The one word that names how a run ended, read from what the run printed:
// every failure the commands know has its own message, and that message is
// the one place where the failure is named.
#pragma once

#include <string>
#include <vector>

enum class RunEnd {
    Finished,      // the command returned
    OutputFailed,  // standard output failed on the way
    Interrupted,   // a signal ended the run
};

// command: the command's full name ("upload"), empty when no command was
// recognised; lines: what was printed, without line ends.
std::string outcomeOf(const std::string& command, bool success, RunEnd end,
                      const std::vector<std::string>& lines);
