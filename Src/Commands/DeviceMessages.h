// The messages about a device and its gateway that several commands print,
// each handing back the outcome it names, and the outcome of a command
// whose link failed under it.
//
// Internal to the commands library.
#pragma once

#include "Ground/Outcome.h"
#include "RavUze/RavUze.h"

#include <string>

// What a failing command returns: the failure that its link named first
// (a line lost mid-exchange explains the silence that followed), else its
// own. A success stays what it is.
RunOutcome linkOr(const RavUze& client, RunOutcome outcome);

// "durevu: Operation denied, gateway is in program loader mode."
RunOutcome coutGatewayInLoader();
// "durevu: No response from gateway at <interface>."
RunOutcome coutNoGatewayResponse(const std::string& interfaceName);
// "<address>: <text>", the form of every message about one device.
void coutDeviceMessage(const PexAddress& address, const std::string& text);
// The same for a message that names a failure.
RunOutcome failDevice(RunOutcome outcome, const PexAddress& address, const std::string& text);
// "<address>: No response."
RunOutcome coutNoResponse(const PexAddress& address);
