// Walking a range of one net as scan does it: the parameters of the range,
// the gateway's refusals before any device is asked, the order of the
// addresses, and how a silent address is told from a gateway that went
// away. scan and update share it, so that both ask the same devices the
// same way.
//
// Internal to the commands library.
#pragma once

#include "Commands/ParamReader.h"
#include "Commands/RunFacts.h"
#include "Ground/Outcome.h"
#include "RavUze/RavUze.h"

#include <vector>

struct NetRange {
    int net = 0;
    int begin = 1;
    int end = 255;
};

// <net> and, when stop is not the next word, the pair <devBegin> <devEnd>.
// stop (may be null): a word that ends the range's words where <devBegin>
// would stand (update's "go"); it is left for the caller. False after the
// diagnostic; the broadcast check is checkBroadcast's.
bool takeNetRange(ParamReader& params, NetRange& range, const char* stop = nullptr);

// What comes before the first address of a walk, in this order:
// "durevu: Broadcast address 0 not allowed here." when net or either end
// is 0; nothing more once standard output failed (a walk only reads, and
// what it reads is only worth reading while it can be printed); the
// gateway's two calls, no answer or a gateway running its program loader
// refused with its message. Ok when the walk may begin.
RunOutcome beginWalk(RavUze& client, const std::string& interfaceName, const NetRange& range,
                     RunFacts::Notes& notes);

// Inclusive at both ends, walked downwards when end lies below begin. Only
// 255.255 is ever left out: it is no valid address.
std::vector<PexAddress> walkList(const NetRange& range);

enum class AddressAnswer { Device, Silent, GatewayGone };

// Asks one address for its plate. A silent address is one whose gateway
// still answers; GatewayGone when it does not (the rest of the range would
// only repeat the silence).
AddressAnswer askAddress(RavUze& client, const PexAddress& address, PexTypePlate& plate);
