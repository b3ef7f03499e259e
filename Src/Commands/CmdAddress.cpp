// address: gives a device a new bus address.
#include "Commands/CmdCommon.h"
#include "Commands/Commands.h"
#include "Commands/RunFacts.h"

bool cmdAddress(const ArgList& args)
{
    RavUze uze;
    PexAddress address;
    PexAddress newAddress;
    if (!openDeviceCommand(args, uze, address, &newAddress) || gatewayRefuses(uze, address))
        return false;

    if (!RunFacts::plateAt(address, uze.callTypePlate(address)).isValid()) {
        coutMessage("No device found at " + address.toString() + ".");
        return false;
    }
    if (newAddress == address)
        return true;
    // Two devices at one address would garble every later answer of both.
    if (uze.callTypePlate(newAddress).isValid()) {
        coutMessage("Address " + newAddress.toString() + " is occupied.");
        return false;
    }
    if (!uze.changePexAddress(address, newAddress)) {
        coutDeviceMessage(address, "Address change failed.");
        return false;
    }
    return true;
}
