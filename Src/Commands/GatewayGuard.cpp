#include "Commands/GatewayGuard.h"

#include "Commands/DeviceMessages.h"

RunOutcome gatewayRefuses(RavUze& client, const PexAddress& target, RunFacts::Notes& notes)
{
    const PexDevice gateway = notes.gateway(client.gateway());
    // The gateway's own loader must stay reachable, or it could never be
    // brought back to its application.
    if (gateway.address() == target || !gateway.typePlate().isProgramLoader())
        return RunOutcome::Ok;
    return coutGatewayInLoader();
}
