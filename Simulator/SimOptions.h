// durevu-sim's command line: what it accepts and what it was asked to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gwsim {

// The text of --help.
extern const char* const UsageText;

struct Options {
    std::string config;
    std::string replay;
    // The run of the trace played alone (the first is 1); none: every run.
    // Whether the trace has it is a question of the trace, not of the
    // command line.
    std::optional<std::size_t> run;
    bool tcp = false;
    std::uint16_t port = 0;
    std::string pty;
    std::string portFile;
    std::string log;
    unsigned baud = 0;
    int turnaround = 0;
    bool help = false;
    bool printDemo = false;
};

// Reads the arguments (without the program name) into options. The
// sentence that says what is wrong when they do not make a valid start.
std::optional<std::string> parseOptions(const std::vector<std::string>& args, Options& options);

}  // namespace gwsim
