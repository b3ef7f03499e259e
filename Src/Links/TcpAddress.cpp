// A port text read leniently (up to its first non-digit, then cut to 16
// bits) would send request lines to some other port, perhaps a plant
// controller's; so a port text is taken only when all of it is the number.
#include "Links/TcpAddress.h"

#include "Links/LinkSupport.h"

namespace {

constexpr std::size_t MaxPortDigits = 5;
constexpr unsigned long MaxPort = 65535;

std::optional<std::uint16_t> parsePort(const std::string& text)
{
    if (text.empty() || text.size() > MaxPortDigits)
        return std::nullopt;
    unsigned long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    if (number == 0 || number > MaxPort)
        return std::nullopt;
    return static_cast<std::uint16_t>(number);
}

}  // namespace

std::optional<TcpAddress> parseTcpAddress(const std::string& name, RunOutcome* failure)
{
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    const std::optional<std::uint16_t> port = parsePort(name.substr(colon + 1));
    if (!port) {
        const RunOutcome named = LinkSupport::coutPortLine(RunOutcome::BadParameter, name, "Invalid port number.");
        if (failure != nullptr)
            *failure = named;
        return std::nullopt;
    }
    return TcpAddress{name.substr(0, colon), *port};
}
