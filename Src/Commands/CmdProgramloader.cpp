// programloader: starts or restarts a device's program loader and shows the
// device as it answers afterwards.
#include "Commands/Commands.h"
#include "Commands/DeviceMessages.h"
#include "Commands/DeviceStart.h"
#include "Commands/GatewayGuard.h"
#include "Commands/ParamReader.h"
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
    const StartResult started = startAndCheck(client, address, StartTarget::ProgramLoader);
    if (started.outcome != RunOutcome::Ok)
        return started.outcome;
    // A program loader has no label: the line ends in " (Program loader)".
    coutPexDevice(notes.device(PexDevice(address, *started.plate)));
    notes.leftInLoader();
    return RunOutcome::Ok;
}

}  // namespace

RunOutcome cmdProgramloader(const ArgList& args, RunFacts::Notes& notes)
{
    RavUze client;
    return linkOr(client, startLoader(args, client, notes));
}
