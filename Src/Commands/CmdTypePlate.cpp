// typeplate: reads and prints one device's type plate and label.
#include "Commands/CmdCommon.h"
#include "Commands/Commands.h"
#include "Commands/RunFacts.h"
#include "Formats/Formats.h"

bool cmdTypePlate(const ArgList& args)
{
    RavUze client;
    PexAddress address;
    if (!openDeviceCommand(args, client, address))
        return false;
    // What this command asks is only worth asking while it can be printed.
    if (coutFailed())
        return false;

    const PexTypePlate plate = client.callTypePlate(address);
    if (!plate.isValid()) {
        // Only now is the gateway asked: a silent device may be the fault
        // of a gateway that runs its program loader.
        if (!gatewayRefuses(client, address))
            coutNoResponse(address);
        return false;
    }
    const std::string label = client.labelOf(address, plate);
    coutPexDevice(RunFacts::device(PexDevice(address, plate, label)));
    return true;
}
