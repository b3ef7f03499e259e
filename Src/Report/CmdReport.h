// durevu report <outputFile> <recordFile> [<recordFile> ...]: the run
// records of one or more DUREVU_REPORT files as a table (.csv) or a page
// (.html), chosen by the output file's extension.
#pragma once

#include "Commands/RunFacts.h"
#include "Ground/Outcome.h"
#include "Params/Params.h"

// Prints its own messages; true when the output was written and every line
// of every record file was a record.
RunOutcome cmdReport(const ArgList& args, RunFacts::Notes& notes);
