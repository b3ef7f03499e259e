// The record of one run as one line of JSON, line end included: what the
// run was asked, how it ended, what it printed and what the commands and
// the link noted on the way (RunFacts, RunLog).
#pragma once

#include <string>
#include <vector>

struct RunSummary {
    std::string version;
    std::string startTime;  // UTC, ISO 8601 with milliseconds
    double seconds = 0;
    std::string host;
    std::string command;    // the full name; the word as typed when none matched
    std::vector<std::string> args;
    int status = 0;
    std::string outcome;
    std::vector<std::string> output;
};

// The record of the run: one JSON object and its line end.
std::string recordLine(const RunSummary& run);

// The bytes as valid UTF-8: each byte that is not part of a well-formed
// character becomes U+FFFD. valid tells whether any had to.
std::string repairedUtf8(const std::string& bytes, bool& valid);
