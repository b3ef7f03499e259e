// The ports command with the port list handed in: the program lists the
// system's ports (listPorts), a test the ports of a tree it laid out.
#pragma once

#include "Commands/RunFacts.h"
#include "Ground/Outcome.h"
#include "Links/PortList.h"
#include "Params/Params.h"

#include <functional>
#include <vector>

// cmdPorts with the given list in place of the system's.
RunOutcome runPorts(const ArgList& args, RunFacts::Notes& notes,
                    const std::function<std::vector<PortInfo>()>& list);
