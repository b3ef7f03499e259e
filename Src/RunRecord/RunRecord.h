// The record of every run: when DUREVU_REPORT names a file, each run of a
// command (help and version aside) appends one line of JSON to it, also when
// the command fails and when a signal ends the run.
#pragma once

#include "Commands/RunFacts.h"
#include "Ground/Outcome.h"
#include "Params/Params.h"

#include <string>

namespace RunRecord {

inline constexpr const char* Variable = "DUREVU_REPORT";

// Opens the report the variable names, when it names one, and from then on
// keeps what the record needs. False after "durevu: Report: "<file>": Open
// failure.": the run must then not go on. command: the command's full name,
// or the word as typed when none matched. facts: the run's, read when the
// record is written; they must outlive the run.
bool start(const ArgList& args, const std::string& command, const RunFacts::Facts& facts);

// True once start opened a report: the run's record will be written.
bool isOn();

// Appends the record of a run whose command returned the outcome; status is
// the exit status the caller will see, request the signal (its POSIX
// number) that the run finished despite, 0 for none. A request still
// pending ends the run here, recorded with this outcome. True when there is
// no report. False after "durevu: Report: "<file>": Write failure.".
bool finish(RunOutcome outcome, int status, int request);

}  // namespace RunRecord
