// The command handlers. Each takes the command line's words (the command
// word first, as typed), prints all its own output, and returns true for
// success, which the program turns into exit status 0.
#pragma once

#include "Params/Params.h"

bool cmdGateway(const ArgList& args);
bool cmdScan(const ArgList& args);
bool cmdTypePlate(const ArgList& args);
bool cmdRead(const ArgList& args);
bool cmdWrite(const ArgList& args);
bool cmdApplication(const ArgList& args);
bool cmdProgramloader(const ArgList& args);
bool cmdAddress(const ArgList& args);
bool cmdInfo(const ArgList& args);
bool cmdRename(const ArgList& args);
bool cmdUpload(const ArgList& args);
bool cmdPorts(const ArgList& args);
bool cmdUsage(const ArgList& args);
bool cmdVersion(const ArgList& args);
