// scan: reads the type plate of every device number in a range of one net
// and prints a line per address and a summary.
#include "Commands/Commands.h"
#include "Commands/DeviceMessages.h"
#include "Commands/ParamReader.h"
#include "Commands/RunFacts.h"
#include "Formats/Formats.h"

#include <vector>

namespace {

// Inclusive at both ends, walked downwards when end lies below begin. Only
// 255.255 is ever left out: it is no valid address.
std::vector<PexAddress> scanList(int net, int begin, int end)
{
    std::vector<PexAddress> list;
    const int step = end > begin ? 1 : -1;
    for (int dev = begin;; dev += step) {
        const PexAddress address(net, dev);
        if (address.isValid())
            list.push_back(address);
        if (dev == end)
            break;
    }
    return list;
}

bool gatewayStillAnswers(RavUze& client)
{
    return client.gatewayAnswers() || client.gatewayAnswers();
}

void coutSummary(std::size_t scanned, int found)
{
    coutLine("Scanned: " + std::to_string(scanned) + ", found: " + std::to_string(found) + ".");
}

}  // namespace

RunOutcome cmdScan(const ArgList& args, RunFacts::Notes& notes)
{
    ParamReader params(args, notes);
    RavUze client;
    if (!params.openInterface(client))
        return params.failure();

    int net = 0;
    int begin = 1;
    int end = 255;
    if (!params.takeDec(net, "<net>", 0, 255))
        return params.failure();
    if (!params.atEnd()) {
        if (!params.takeDec(begin, "<devBegin>", 0, 255) || !params.takeDec(end, "<devEnd>", 0, 255)
            || !params.expectEnd())
            return params.failure();
    }
    if (net == 0 || begin == 0 || end == 0)
        return failWith(RunOutcome::BadParameter, "Broadcast address 0 not allowed here.");

    // A scan only reads, and what it reads is only worth reading while it
    // can be printed: once a line could not be written, it stops at the next
    // address.
    if (coutFailed())
        return RunOutcome::OutputFailure;
    if (!notes.gateway(client.gateway()).typePlate().isValid())
        return linkOr(client, coutNoGatewayResponse(params.interfaceName()));
    if (client.gateway().typePlate().isProgramLoader())
        return coutGatewayInLoader();

    const std::vector<PexAddress> list = scanList(net, begin, end);
    std::size_t scanned = 0;
    int found = 0;
    for (const PexAddress& address : list) {
        if (coutFailed())
            return RunOutcome::OutputFailure;
        const PlateAnswer answer = client.callTypePlateAnswer(address);
        const PexTypePlate& plate = answer.plate;
        if (!plate.isValid()) {
            // Silence alone does not prove an empty address: the gateway or
            // the link may have gone. The gateway must still answer before
            // the address is reported empty; if it does not, the rest of the
            // range would only repeat that silence. One reply lost on a noisy
            // line must not end the scan, so the query gets a second chance;
            // a gateway that is really gone costs one more timeout.
            if (answer.check == RavUzeFrame::ReplyCheck::NoLine && !gatewayStillAnswers(client)) {
                const RunOutcome gone = coutNoGatewayResponse(params.interfaceName());
                coutSummary(scanned, found);
                return linkOr(client, gone);
            }
            coutDeviceMessage(address, "---");
            ++scanned;
            continue;
        }
        const std::string label = client.queryLabelOf(address, plate);
        coutPexDevice(notes.device(PexDevice(address, plate, label)));
        ++scanned;
        ++found;
    }
    coutSummary(scanned, found);
    return RunOutcome::Ok;
}
