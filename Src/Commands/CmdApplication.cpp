// application: starts or restarts a device's application and shows the
// device as it answers afterwards.
#include "Commands/CmdCommon.h"
#include "Commands/Commands.h"
#include "Commands/RunFacts.h"
#include "Formats/Formats.h"

bool cmdApplication(const ArgList& args)
{
    RavUze uze;
    PexAddress address;
    if (!openDeviceCommand(args, uze, address) || gatewayRefuses(uze, address))
        return false;

    if (!uze.enterApplication(address)) {
        coutDeviceMessage(address, "Failed to start application.");
        return false;
    }
    const PexTypePlate plate = uze.callTypePlate(address);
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
    coutPexDevice(RunFacts::device(PexDevice(address, plate, uze.queryLabel(address))));
    return true;
}
