// gateway: asks the gateway behind an interface who it is.
#include "Commands/CmdCommon.h"
#include "Commands/Commands.h"
#include "Commands/RunFacts.h"
#include "Formats/Formats.h"

bool cmdGateway(const ArgList& args)
{
    ParamReader params(args);
    RavUze client;
    if (!params.openInterface(client) || !params.expectEnd())
        return false;
    // What this command asks is only worth asking while it can be printed.
    if (coutFailed())
        return false;

    const PexDevice gateway = RunFacts::gateway(client.gateway());
    if (!gateway.isValid()) {
        coutNoGatewayResponse(params.interfaceName());
        return false;
    }
    coutPexDevice(gateway);
    return true;
}
