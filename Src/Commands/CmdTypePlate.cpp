// typeplate: reads and prints one device's type plate and label.
#include "Commands/Commands.h"
#include "Commands/DeviceMessages.h"
#include "Commands/GatewayGuard.h"
#include "Commands/ParamReader.h"
#include "Commands/RunFacts.h"
#include "Formats/Formats.h"

RunOutcome cmdTypePlate(const ArgList& args, RunFacts::Notes& notes)
{
    RavUze client;
    PexAddress address;
    if (const RunOutcome opened = openDeviceCommand(args, notes, client, address); opened != RunOutcome::Ok)
        return opened;
    // What this command asks is only worth asking while it can be printed.
    if (coutFailed())
        return RunOutcome::OutputFailure;

    const PexTypePlate plate = client.callTypePlate(address);
    if (!plate.isValid()) {
        // Only now is the gateway asked: a silent device may be the fault
        // of a gateway that runs its program loader.
        const RunOutcome refused = gatewayRefuses(client, address, notes);
        return linkOr(client, refused != RunOutcome::Ok ? refused : coutNoResponse(address));
    }
    const std::string label = client.queryLabelOf(address, plate);
    coutPexDevice(notes.device(PexDevice(address, plate, label)));
    return RunOutcome::Ok;
}
