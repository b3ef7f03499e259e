// gateway: asks the gateway behind an interface who it is.
#include "Commands/Commands.h"
#include "Commands/DeviceMessages.h"
#include "Commands/ParamReader.h"
#include "Commands/RunFacts.h"
#include "Formats/Formats.h"

RunOutcome cmdGateway(const ArgList& args, RunFacts::Notes& notes)
{
    ParamReader params(args, notes);
    RavUze client;
    if (!params.openInterface(client) || !params.expectEnd())
        return params.failure();
    // What this command asks is only worth asking while it can be printed.
    if (coutFailed())
        return RunOutcome::OutputFailure;

    const PexDevice gateway = notes.gateway(client.gateway());
    if (!gateway.isValid())
        return linkOr(client, coutNoGatewayResponse(params.interfaceName()));
    coutPexDevice(gateway);
    return RunOutcome::Ok;
}
