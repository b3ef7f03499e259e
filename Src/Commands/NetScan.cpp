#include "Commands/NetScan.h"

#include "Commands/DeviceMessages.h"

namespace {

bool gatewayStillAnswers(RavUze& client)
{
    return client.gatewayAnswers() || client.gatewayAnswers();
}

}  // namespace

bool takeNetRange(ParamReader& params, NetRange& range, const char* stop)
{
    if (!params.takeDec(range.net, "<net>", 0, 255))
        return false;
    if (params.atEnd() || (stop != nullptr && params.word() == stop))
        return true;
    return params.takeDec(range.begin, "<devBegin>", 0, 255) && params.takeDec(range.end, "<devEnd>", 0, 255);
}

RunOutcome beginWalk(RavUze& client, const std::string& interfaceName, const NetRange& range,
                     RunFacts::Notes& notes)
{
    if (range.net == 0 || range.begin == 0 || range.end == 0)
        return failWith(RunOutcome::BadParameter, "Broadcast address 0 not allowed here.");
    if (coutFailed())
        return RunOutcome::OutputFailure;
    if (!notes.gateway(client.gateway()).typePlate().isValid())
        return linkOr(client, coutNoGatewayResponse(interfaceName));
    if (client.gateway().typePlate().isProgramLoader())
        return coutGatewayInLoader();
    return RunOutcome::Ok;
}

std::vector<PexAddress> walkList(const NetRange& range)
{
    std::vector<PexAddress> list;
    const int step = range.end > range.begin ? 1 : -1;
    for (int dev = range.begin;; dev += step) {
        const PexAddress address(range.net, dev);
        if (address.isValid())
            list.push_back(address);
        if (dev == range.end)
            break;
    }
    return list;
}

AddressAnswer askAddress(RavUze& client, const PexAddress& address, PexTypePlate& plate)
{
    const PlateAnswer answer = client.callTypePlateAnswer(address);
    plate = answer.plate;
    if (plate.isValid())
        return AddressAnswer::Device;
    // Silence alone does not prove an empty address: the gateway or the
    // link may have gone. The gateway must still answer before the address
    // is reported empty. One reply lost on a noisy line must not end the
    // walk, so the query gets a second chance; a gateway that is really gone
    // costs one more timeout.
    if (answer.check == RavUzeFrame::ReplyCheck::NoLine && !gatewayStillAnswers(client))
        return AddressAnswer::GatewayGone;
    return AddressAnswer::Silent;
}
