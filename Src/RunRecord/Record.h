// The record of one run as one line of JSON, line end included: what the
// run was asked, how it ended, what it printed and what the commands and
// the link noted on the way (RunFacts, RunLog).
#pragma once

#include "Commands/RunFacts.h"
#include "Ground/Outcome.h"
#include "Ground/RunLog.h"

#include <optional>
#include <string>
#include <vector>

struct RunSummary {
    std::string version;
    std::string startTime;  // UTC, ISO 8601 with milliseconds
    int utcOffsetMinutes = 0;  // the local clock's, at the start
    double seconds = 0;
    std::string host;
    // DUREVU_OPERATOR, DUREVU_STATION, DUREVU_JOB, when set.
    std::optional<std::string> operatorName;
    std::optional<std::string> station;
    std::optional<std::string> job;
    std::string command;    // the full name; the word as typed when none matched
    std::vector<std::string> args;
    int status = 0;  // as the caller sees it
    RunOutcome outcome = RunOutcome::Failed;
    std::optional<std::string> signal;  // the signal that ended or interrupted the run
    bool outputFailed = false;
    std::vector<std::string> output;
};

// The record of the run: one JSON object and its line end, from nothing
// but what it is given.
std::string recordLine(const RunSummary& run, const RunFacts::Facts& facts, const RunLog::LinkCounters& counters);

// "+01:00", "-05:30", "+00:00".
std::string utcOffsetText(int minutes);

// The bytes as valid UTF-8: each byte that is not part of a well-formed
// character becomes U+FFFD. valid tells whether any had to.
std::string repairedUtf8(const std::string& bytes, bool& valid);
