// scan: reads the type plate of every device number in a range of one net
// and prints a line per address and a summary.
#include "Commands/Commands.h"
#include "Commands/DeviceMessages.h"
#include "Commands/NetScan.h"
#include "Commands/ParamReader.h"
#include "Commands/RunFacts.h"
#include "Formats/Formats.h"

#include <vector>

namespace {

// Both a full walk and one broken off by the gateway end here, so partial counts are printed too.
void coutSummary(std::size_t scanned, int found)
{
    coutLine("Scanned: " + std::to_string(scanned) + ", found: " + std::to_string(found) + ".");
}

}  // namespace

// The interface is opened before the range is read, in the order of the words on the command line,
// but no address is asked until every word is accepted and beginWalk has returned Ok.
RunOutcome cmdScan(const ArgList& args, RunFacts::Notes& notes)
{
    ParamReader params(args, notes);
    RavUze client;
    if (!params.openInterface(client))
        return params.failure();

    NetRange range;
    if (!takeNetRange(params, range) || !params.expectEnd())
        return params.failure();
    if (const RunOutcome begun = beginWalk(client, params.interfaceName(), range, notes); begun != RunOutcome::Ok)
        return begun;

    const std::vector<PexAddress> list = walkList(range);
    std::size_t scanned = 0;
    int found = 0;
    for (const PexAddress& address : list) {
        // Checked before each address, so a long walk stops asking devices once its lines can no
        // longer be printed; no summary is attempted then.
        if (coutFailed())
            return RunOutcome::OutputFailure;
        PexTypePlate plate;
        switch (askAddress(client, address, plate)) {
        case AddressAnswer::GatewayGone: {
            const RunOutcome gone = coutNoGatewayResponse(params.interfaceName());
            // The address at which the gateway failed is not counted: if that is the third one,
            // scanned is 2.
            coutSummary(scanned, found);
            return linkOr(client, gone);
        }
        case AddressAnswer::Silent:
            coutDeviceMessage(address, "---");
            ++scanned;
            continue;
        case AddressAnswer::Device:
            break;
        }
        // Silent addresses never get this far, so only a device that answered costs the extra
        // query.
        const std::string label = client.queryLabelOf(address, plate);
        coutPexDevice(notes.device(PexDevice(address, plate, label)));
        ++scanned;
        ++found;
    }
    coutSummary(scanned, found);
    return RunOutcome::Ok;
}
