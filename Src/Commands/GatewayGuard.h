// The refusal to reach a device behind a gateway that runs its program
// loader.
//
// Internal to the commands library.
#pragma once

#include "Commands/RunFacts.h"
#include "Ground/Outcome.h"
#include "RavUze/RavUze.h"

// gateway-in-loader, after printing the refusal, when the gateway runs its
// program loader and is not itself the target: a device behind a gateway in
// that state cannot be reached safely. Ok otherwise; a gateway that does
// not answer refuses nothing.
RunOutcome gatewayRefuses(RavUze& client, const PexAddress& target, RunFacts::Notes& notes);
