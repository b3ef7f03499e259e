// programloader: starts or restarts a device's program loader and shows the
// device as it answers afterwards.
#include "Commands/CmdCommon.h"
#include "Commands/Commands.h"
#include "Commands/RunFacts.h"
#include "Formats/Formats.h"

bool cmdProgramloader(const ArgList& args)
{
    RavUze client;
    PexAddress address;
    if (!openDeviceCommand(args, client, address) || gatewayRefuses(client, address))
        return false;

    if (!client.enterProgramLoader(address)) {
        coutDeviceMessage(address, "Failed to start program loader.");
        return false;
    }
    const PexTypePlate plate = client.callTypePlate(address);
    if (!plate.isValid()) {
        coutNoResponse(address);
        return false;
    }
    if (!plate.isProgramLoader()) {
        coutDeviceMessage(address, "No program loader found on device.");
        return false;
    }
    // A program loader has no label: the line ends in " (Program loader)".
    coutPexDevice(RunFacts::device(PexDevice(address, plate)));
    return true;
}
