// application: starts or restarts a device's application and shows the
// device as it answers afterwards.
#include "Commands/CmdCommon.h"
#include "Commands/Commands.h"
#include "Commands/RunFacts.h"
#include "Formats/Formats.h"

namespace {

RunOutcome startApplication(const ArgList& args, RavUze& client, RunFacts::Notes& notes)
{
    PexAddress address;
    if (const RunOutcome opened = openDeviceCommand(args, notes, client, address); opened != RunOutcome::Ok)
        return opened;
    if (const RunOutcome refused = gatewayRefuses(client, address, notes); refused != RunOutcome::Ok)
        return refused;
    if (!client.enterApplication(address))
        return failDevice(RunOutcome::ApplicationStartFailed, address, "Failed to start application.");

    const PexTypePlate plate = client.callTypePlate(address);
    if (!plate.isValid())
        return coutNoResponse(address);
    // A device without an application acknowledges the start but stays in
    // its program loader.
    if (plate.isProgramLoader())
        return failDevice(RunOutcome::NoApplication, address, "No application found on device.");
    coutPexDevice(notes.device(PexDevice(address, plate, client.queryLabel(address))));
    return RunOutcome::Ok;
}

}  // namespace

RunOutcome cmdApplication(const ArgList& args, RunFacts::Notes& notes)
{
    RavUze client;
    return linkOr(client, startApplication(args, client, notes));
}
