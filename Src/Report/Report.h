// The record of every run: when DUREVU_REPORT names a file, each run of a
// command (help and version aside) appends one line of JSON to it, also when
// the command fails and when a signal ends the run.
#pragma once

#include "Params/Params.h"

#include <string>

namespace Report {

inline constexpr const char* Variable = "DUREVU_REPORT";

// Opens the report the variable names, when it names one, and from then on
// keeps what the record needs. False after "durevu: Report: "<file>": Open
// failure.": the run must then not go on. command: the command's full name,
// or the word as typed when none matched.
bool start(const ArgList& args, const std::string& command);

// Appends the record of a run that ended normally; true when there is no
// report. False after "durevu: Report: "<file>": Write failure.".
bool finish(bool success, int status);

}  // namespace Report
