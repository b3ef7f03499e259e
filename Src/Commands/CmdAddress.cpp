// address: gives a device a new bus address.
#include "Commands/CmdCommon.h"
#include "Commands/Commands.h"
#include "Commands/RunFacts.h"

bool cmdAddress(const ArgList& args)
{
    RavUze client;
    PexAddress address;
    PexAddress newAddress;
    if (!openDeviceCommand(args, client, address, &newAddress) || gatewayRefuses(client, address))
        return false;

    if (!RunFacts::plateAt(address, client.callTypePlate(address)).isValid()) {
        coutMessage("No device found at " + address.toString() + ".");
        return false;
    }
    if (newAddress == address)
        return true;
    // Two devices at one address would garble every later answer of both.
    if (client.callTypePlate(newAddress).isValid()) {
        coutMessage("Address " + newAddress.toString() + " is occupied.");
        return false;
    }
    if (!client.changePexAddress(address, newAddress)) {
        coutDeviceMessage(address, "Address change failed.");
        return false;
    }
    return true;
}
