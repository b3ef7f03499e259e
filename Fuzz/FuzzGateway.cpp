// The gateway query and the calls built on it, fed with arbitrary gateway
// bytes: a device is reported only for an exact 30-character answer of the
// gateway's own plate, and nothing the gateway sends can crash the client.
#include "Links/IODevice.h"
#include "RavUze/RavUze.h"
#include "FuzzSupport.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CoutCapture quiet;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    RavUze client;
    client.open(std::make_unique<FakeLink>(bytes), "fuzz");
    PexDevice gateway = client.gateway();
    if (gateway.isValid()) {
        // The first line the gateway sent must be a 30-digit hex answer.
        std::size_t from = bytes.find_first_not_of(std::string(" \t\r\n\v\f\0", 7));
        std::string first = bytes.substr(from, 30);
        for (char c : first)
            if (!isHex(c))
                fuzzFail("gateway accepted from a line that is not hex: " + first);
        if (first.size() != 30 || gateway.label().size() > PexDevice::MaxLabel)
            fuzzFail("gateway record");
        if (gateway.typePlate().isProgramLoader() && !gateway.label().empty())
            fuzzFail("a gateway in its program loader got a label");
    }
    // The remaining calls on what the gateway still has to say.
    PexAddress target(26, 7);
    client.callTypePlate(target);
    if (client.queryLabel(target).size() > static_cast<std::size_t>(RavUze::LabelSize))
        fuzzFail("label longer than its service");
    client.changePexAddress(target, PexAddress(26, 8));
    return 0;
}
