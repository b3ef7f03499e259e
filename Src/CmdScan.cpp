// scan: reads the type plate of every device number in a range of one net
// and prints a line per address and a summary.
#include "CmdCommon.h"
#include "Commands.h"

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

}  // namespace

bool cmdScan(const ArgList& args)
{
    ParamReader params(args);
    RavUze uze;
    if (!params.openInterface(uze))
        return false;

    int net = 0;
    int begin = 1;
    int end = 255;
    if (!params.takeDec(net, "<net>", 0, 255))
        return false;
    if (!params.atEnd()) {
        if (!params.takeDec(begin, "<devBegin>", 0, 255) || !params.takeDec(end, "<devEnd>", 0, 255)
            || !params.expectEnd())
            return false;
    }
    if (net == 0 || begin == 0 || end == 0) {
        coutLine(std::string(ProgramName) + ": Broadcast address 0 not allowed here.");
        return false;
    }

    if (!uze.gateway().typePlate().isValid()) {
        coutNoGatewayResponse(params.interfaceName());
        return false;
    }
    if (uze.gateway().typePlate().isProgramLoader()) {
        coutGatewayInLoader();
        return false;
    }

    const std::vector<PexAddress> list = scanList(net, begin, end);
    int found = 0;
    for (const PexAddress& address : list) {
        // Over TCP a silent device ends the link: the transport says so once,
        // and the addresses behind it fail at once instead of costing 3 s each.
        const PexTypePlate plate = uze.callTypePlate(address);
        if (!plate.isValid()) {
            coutDeviceMessage(address, "---");
            continue;
        }
        // A program loader has no label to read.
        const std::string label = plate.isProgramLoader() ? std::string() : uze.queryLabel(address);
        coutPexDevice(PexDevice(address, plate, label));
        ++found;
    }
    coutLine("Scanned: " + std::to_string(list.size()) + ", found: " + std::to_string(found) + ".");
    return true;
}
