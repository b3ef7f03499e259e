/*
 * Pairs each message text with the outcome it stands for, so that a caller can print and return in
 * one statement. The per-device functions put the address before the text, and coutNoResponse gets
 * that form by going through failDevice.
 */
#include "Commands/DeviceMessages.h"

#include "Ground/EscapedText.h"

RunOutcome linkOr(const RavUze& client, RunOutcome outcome)
{
    // Ok from linkFailure means that the link has no failure to name.
    if (isSuccess(outcome) || client.linkFailure() == RunOutcome::Ok)
        return outcome;
    return client.linkFailure();
}

RunOutcome coutGatewayInLoader()
{
    return failWith(RunOutcome::GatewayInLoader, "Operation denied, gateway is in program loader mode.");
}

RunOutcome coutNoGatewayResponse(const std::string& interfaceName)
{
    return failWith(RunOutcome::NoGatewayResponse, "No response from gateway at " + printEscaped(interfaceName) + ".");
}

void coutDeviceMessage(const PexAddress& address, const std::string& text)
{
    coutLine(address.toString() + ": " + text);
}

RunOutcome failDevice(RunOutcome outcome, const PexAddress& address, const std::string& text)
{
    return failLine(outcome, address.toString() + ": " + text);
}

RunOutcome coutNoResponse(const PexAddress& address)
{
    return failDevice(RunOutcome::NoResponse, address, "No response.");
}
