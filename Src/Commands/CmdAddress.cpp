// address: gives a device a new bus address.
#include "Commands/Commands.h"
#include "Commands/DeviceMessages.h"
#include "Commands/GatewayGuard.h"
#include "Commands/ParamReader.h"
#include "Commands/RunFacts.h"

namespace {

// Both addresses are probed before the change is sent: the old one has to answer and the new one
// has to stay silent.
RunOutcome changeAddress(const ArgList& args, RavUze& client, RunFacts::Notes& notes)
{
    PexAddress address;
    PexAddress newAddress;
    if (const RunOutcome opened = openDeviceCommand(args, notes, client, address, &newAddress); opened != RunOutcome::Ok)
        return opened;
    if (const RunOutcome refused = gatewayRefuses(client, address, notes); refused != RunOutcome::Ok)
        return refused;
    if (!notes.plateAt(address, client.callTypePlate(address)).isValid())
        return failWith(RunOutcome::NoResponse, "No device found at " + address.toString() + ".");
    // This has to come before the occupancy probe: with 1.5 given twice, the device itself would
    // answer there and be reported as AddressTaken.
    if (newAddress == address)
        return RunOutcome::Ok;
    // Two devices at one address would garble every later answer of both.
    if (client.callTypePlate(newAddress).isValid())
        return failWith(RunOutcome::AddressTaken, "Address " + newAddress.toString() + " is occupied.");
    if (!client.changePexAddress(address, newAddress))
        return failDevice(RunOutcome::AddressChangeFailed, address, "Address change failed.");
    return RunOutcome::Ok;
}

}  // namespace

RunOutcome cmdAddress(const ArgList& args, RunFacts::Notes& notes)
{
    // The client lives here rather than in changeAddress, so that linkOr can still ask it for a
    // link failure once the work has ended.
    RavUze client;
    return linkOr(client, changeAddress(args, client, notes));
}
