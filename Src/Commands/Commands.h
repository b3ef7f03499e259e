// The command handlers. Each takes the command line's words (the command
// word first, as typed), prints all its own output, and returns the outcome
// that its messages named; the program turns it into the exit status.
#pragma once

#include "Ground/Outcome.h"
#include "Params/Params.h"

RunOutcome cmdGateway(const ArgList& args);
RunOutcome cmdScan(const ArgList& args);
RunOutcome cmdTypePlate(const ArgList& args);
RunOutcome cmdRead(const ArgList& args);
RunOutcome cmdWrite(const ArgList& args);
RunOutcome cmdApplication(const ArgList& args);
RunOutcome cmdProgramloader(const ArgList& args);
RunOutcome cmdAddress(const ArgList& args);
RunOutcome cmdInfo(const ArgList& args);
RunOutcome cmdRename(const ArgList& args);
RunOutcome cmdUpload(const ArgList& args);
RunOutcome cmdPorts(const ArgList& args);
RunOutcome cmdUsage(const ArgList& args);
RunOutcome cmdVersion(const ArgList& args);
