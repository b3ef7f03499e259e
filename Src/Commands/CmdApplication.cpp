// application: starts or restarts a device's application and shows the
// device as it answers afterwards.
#include "Commands/CmdCommon.h"
#include "Commands/Commands.h"
#include "Commands/RunFacts.h"
#include "Formats/Formats.h"

bool cmdApplication(const ArgList& args)
{
    RavUze client;
    PexAddress address;
    if (!openDeviceCommand(args, client, address) || gatewayRefuses(client, address))
        return false;

    if (!client.enterApplication(address)) {
        coutDeviceMessage(address, "Failed to start application.");
        return false;
    }
    const PexTypePlate plate = client.callTypePlate(address);
    if (!plate.isValid()) {
        coutNoResponse(address);
        return false;
    }
    // A device without an application acknowledges the start but stays in
    // its program loader.
    if (plate.isProgramLoader()) {
        coutDeviceMessage(address, "No application found on device.");
        return false;
    }
    coutPexDevice(RunFacts::device(PexDevice(address, plate, client.queryLabel(address))));
    return true;
}
