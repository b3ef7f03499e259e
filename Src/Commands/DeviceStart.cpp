/*
 * Asks a device to start one of its two programs, then judges by the type plate it reads back, not
 * by the acknowledgement, which one is running. Each failure is printed where it is found, and its
 * outcome goes into the result.
 */
#include "Commands/DeviceStart.h"

#include "Commands/DeviceMessages.h"

StartResult startAndCheck(RavUze& client, const PexAddress& address, StartTarget target)
{
    const bool application = target == StartTarget::Application;
    StartResult result;
    if (!(application ? client.enterApplication(address) : client.enterProgramLoader(address))) {
        result.outcome = application
            ? failDevice(RunOutcome::ApplicationStartFailed, address, "Failed to start application.")
            : failDevice(RunOutcome::LoaderStartFailed, address, "Failed to start program loader.");
        // The plate stays empty here, which tells this case from a started device that fell
        // silent.
        return result;
    }
    const PexTypePlate plate = client.callTypePlate(address);
    result.plate = plate;
    // Validity comes first, so that silence is not reported as the wrong program.
    if (!plate.isValid())
        result.outcome = coutNoResponse(address);
    // A device without an application acknowledges the start but stays in
    // its program loader.
    else if (application && plate.isProgramLoader())
        result.outcome = failDevice(RunOutcome::NoApplication, address, "No application found on device.");
    else if (!application && !plate.isProgramLoader())
        result.outcome = failDevice(RunOutcome::NoProgramLoader, address, "No program loader found on device.");
    else
        result.outcome = RunOutcome::Ok;
    return result;
}
