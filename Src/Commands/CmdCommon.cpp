// Parameter walking, the program-loader guard, the device messages and the
// firmware parameter that several commands share.
#include "Commands/CmdCommon.h"

#include "Commands/RunFacts.h"
#include "Firmware/Firmware.h"
#include "Ground/EscapedText.h"
#include "Links/LinkTimeouts.h"

#include <cstdlib>
#include <iterator>

bool readTimeoutSetting(LinkTimeouts& timeouts)
{
    // An empty setting is the usual way to unset a variable for one run.
    const char* setting = std::getenv(LinkTimeouts::Variable);
    if (!setting || *setting == '\0' || parseTimeoutSetting(setting, timeouts))
        return true;
    coutMessage(std::string(LinkTimeouts::Variable) + ": \"" + printEscaped(setting) + "\": Invalid value.");
    return false;
}

ParamReader::ParamReader(const ArgList& args) : args(args), at(args.begin())
{
    // The command word itself is no parameter.
    if (at != args.end())
        ++at;
}

void ParamReader::skip()
{
    if (at != args.end())
        ++at;
}

std::size_t ParamReader::remaining() const
{
    return static_cast<std::size_t>(std::distance(at, args.end()));
}

bool ParamReader::require(const std::string& name) const
{
    if (!atEnd())
        return true;
    coutMissingParameter(args, name);
    return false;
}

void ParamReader::rejectWord(const std::string& name) const
{
    coutInvalidParameter(args, at, name);
}

bool ParamReader::openInterface(RavUze& client)
{
    if (!require("<interface>"))
        return false;
    interfaceWord = word();
    RunFacts::interface(interfaceWord);
    skip();
    LinkTimeouts timeouts;
    if (!readTimeoutSetting(timeouts))
        return false;
    client.setTimeouts(timeouts);
    return client.open(interfaceWord);
}

bool ParamReader::takeAddress(PexAddress& address, const std::string& name)
{
    if (!require(name))
        return false;
    if (!parseAddress(word(), address)) {
        rejectWord(name);
        return false;
    }
    RunFacts::address(name, address);
    skip();
    return true;
}

bool ParamReader::takeLocation(PexLocation& location)
{
    if (!require("<location>"))
        return false;
    if (!parseLocation(word(), location)) {
        rejectWord("<location>");
        return false;
    }
    RunFacts::location(location);
    skip();
    return true;
}

bool ParamReader::takeDec(int& value, const std::string& name, int low, int high)
{
    if (!require(name))
        return false;
    if (!parseDec(word(), value) || value < low || value > high) {
        rejectWord(name);
        return false;
    }
    skip();
    return true;
}

bool ParamReader::expectEnd() const
{
    if (atEnd())
        return true;
    coutUnexpectedParameter(args);
    return false;
}

bool openDeviceCommand(const ArgList& args, RavUze& client, PexAddress& address, PexAddress* newAddress)
{
    ParamReader params(args);
    if (!params.openInterface(client) || !params.takeAddress(address, "<address>"))
        return false;
    if (newAddress != nullptr && !params.takeAddress(*newAddress, "<newAddress>"))
        return false;
    return params.expectEnd();
}

PathParts splitPath(const std::string& path)
{
    const std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

bool gatewayRefuses(RavUze& client, const PexAddress& target)
{
    const PexDevice gateway = RunFacts::gateway(client.gateway());
    // The gateway's own loader must stay reachable, or it could never be
    // brought back to its application.
    if (gateway.address() == target || !gateway.typePlate().isProgramLoader())
        return false;
    coutGatewayInLoader();
    return true;
}

void coutGatewayInLoader()
{
    coutMessage("Operation denied, gateway is in program loader mode.");
}

void coutNoGatewayResponse(const std::string& interfaceName)
{
    coutMessage("No response from gateway at " + printEscaped(interfaceName) + ".");
}

void coutDeviceMessage(const PexAddress& address, const std::string& text)
{
    coutLine(address.toString() + ": " + text);
}

void coutNoResponse(const PexAddress& address)
{
    coutDeviceMessage(address, "No response.");
}

bool loadFirmwareFile(const std::string& path, Firmware& firmware)
{
    const std::string name = printEscaped(path);
    switch (firmware.loadHexFile(path)) {
    case LoadResult::Loaded:
        return true;
    case LoadResult::OpenFailure:
        coutMessage("File open failure: \"" + name + "\".");
        return false;
    case LoadResult::SizeExceeded:
        coutMessage("HEX file \"" + name + "\": Size exceeded (16 MiB max).");
        return false;
    case LoadResult::FormatFailure:
        coutMessage("HEX text format failure.");
        return false;
    }
    return false;
}

void coutPlateSearchFailure(const PlateSearch& search)
{
    if (search.isUnique())
        return;
    if (search.found.empty()) {
        coutMessage("No type plate found in binary.");
        return;
    }
    coutMessage("Ambigious type plates found in binary:");
    for (std::size_t k = 0; k < search.found.size(); ++k) {
        const PexTypePlate& plate = search.found[k];
        coutLine(std::to_string(k + 1) + ": " + plate.applicationType().toString() + " " +
                 plate.applicationVersion().toString() + " " + plate.boardType().toString());
    }
}

bool loadNamedFirmware(const ArgList& args, std::string& path, Firmware& firmware)
{
    ParamReader params(args);
    if (!params.require("<filename>"))
        return false;
    path = params.word();
    params.skip();
    if (!params.expectEnd() || !loadFirmwareFile(path, firmware))
        return false;
    RunFacts::firmware(path, firmware);
    coutPlateSearchFailure(firmware.plateSearch());
    return firmware.plateSearch().isUnique();
}
