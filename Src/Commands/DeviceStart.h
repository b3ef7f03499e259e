// Starting a device's application or its program loader and checking, by
// its type plate, that it runs what was started: application, programloader
// and upload (twice) do it the same way.
//
// Internal to the commands library.
#pragma once

#include "Ground/Outcome.h"
#include "RavUze/RavUze.h"

#include <optional>

enum class StartTarget { Application, ProgramLoader };

struct StartResult {
    // Ok, or the failure its message named: application-start-failed or
    // loader-start-failed when the device did not acknowledge the start,
    // no-response when it did not answer afterwards, no-application or
    // no-program-loader when it runs the other one.
    RunOutcome outcome = RunOutcome::Failed;
    // The plate the device answered after the start (invalid: no answer);
    // none when the start was not acknowledged and the device not asked.
    std::optional<PexTypePlate> plate;
};

// Prints the failure as "<address>: <text>".
StartResult startAndCheck(RavUze& client, const PexAddress& address, StartTarget target);
