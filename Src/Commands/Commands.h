// The command handlers. Each takes the command line's words (the command
// word first, as typed) and the run's notes for its record, prints all its
// own output, and returns the outcome that its messages named; the program
// turns it into the exit status.
#pragma once

#include "Commands/RunFacts.h"
#include "Ground/Outcome.h"
#include "Params/Params.h"

RunOutcome cmdGateway(const ArgList& args, RunFacts::Notes& notes);
RunOutcome cmdScan(const ArgList& args, RunFacts::Notes& notes);
RunOutcome cmdTypePlate(const ArgList& args, RunFacts::Notes& notes);
RunOutcome cmdRead(const ArgList& args, RunFacts::Notes& notes);
RunOutcome cmdWrite(const ArgList& args, RunFacts::Notes& notes);
RunOutcome cmdApplication(const ArgList& args, RunFacts::Notes& notes);
RunOutcome cmdProgramloader(const ArgList& args, RunFacts::Notes& notes);
RunOutcome cmdAddress(const ArgList& args, RunFacts::Notes& notes);
RunOutcome cmdInfo(const ArgList& args, RunFacts::Notes& notes);
RunOutcome cmdRename(const ArgList& args, RunFacts::Notes& notes);
RunOutcome cmdUpload(const ArgList& args, RunFacts::Notes& notes);
RunOutcome cmdUpdate(const ArgList& args, RunFacts::Notes& notes);
RunOutcome cmdPorts(const ArgList& args, RunFacts::Notes& notes);
// The run records of DUREVU_REPORT files as a table (.csv) or a page (.html),
// chosen by the output file's extension.
RunOutcome cmdReport(const ArgList& args, RunFacts::Notes& notes);
RunOutcome cmdUsage(const ArgList& args, RunFacts::Notes& notes);
RunOutcome cmdVersion(const ArgList& args, RunFacts::Notes& notes);
