// programloader: starts or restarts a device's program loader and shows the
// device as it answers afterwards.
#include "Commands/CmdCommon.h"
#include "Commands/Commands.h"
#include "Commands/RunFacts.h"
#include "Formats/Formats.h"

namespace {

RunOutcome startLoader(const ArgList& args, RavUze& client, RunFacts::Notes& notes)
{
    PexAddress address;
    if (const RunOutcome opened = openDeviceCommand(args, notes, client, address); opened != RunOutcome::Ok)
        return opened;
    if (const RunOutcome refused = gatewayRefuses(client, address, notes); refused != RunOutcome::Ok)
        return refused;
    if (!client.enterProgramLoader(address))
        return failDevice(RunOutcome::LoaderStartFailed, address, "Failed to start program loader.");

    const PexTypePlate plate = client.callTypePlate(address);
    if (!plate.isValid())
        return coutNoResponse(address);
    if (!plate.isProgramLoader())
        return failDevice(RunOutcome::NoProgramLoader, address, "No program loader found on device.");
    // A program loader has no label: the line ends in " (Program loader)".
    coutPexDevice(notes.device(PexDevice(address, plate)));
    notes.leftInLoader();
    return RunOutcome::Ok;
}

}  // namespace

RunOutcome cmdProgramloader(const ArgList& args, RunFacts::Notes& notes)
{
    RavUze client;
    return linkOr(client, startLoader(args, client, notes));
}
