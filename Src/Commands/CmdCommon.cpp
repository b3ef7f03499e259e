// Parameter walking, the program-loader guard, the device messages and the
// firmware parameter that several commands share.
#include "Commands/CmdCommon.h"

#include "Commands/RunFacts.h"
#include "Firmware/Firmware.h"
#include "Ground/EscapedText.h"
#include "Links/LinkTimeouts.h"

#include <cstdlib>
#include <iterator>

// Leaves the timeouts as the caller passed them when the variable is unset or empty. False means
// that the failure has been reported, so the caller only has to pass the outcome on.
bool readTimeoutSetting(LinkTimeouts& timeouts)
{
    // An empty setting is the usual way to unset a variable for one run.
    const char* setting = std::getenv(LinkTimeouts::Variable);
    if (!setting || *setting == '\0' || parseTimeoutSetting(setting, timeouts))
        return true;
    failWith(RunOutcome::BadParameter,
             std::string(LinkTimeouts::Variable) + ": \"" + printEscaped(setting) + "\": Invalid value.");
    return false;
}

// The position is an iterator into the caller's list, which must therefore outlive the reader and
// stay unmodified.
ParamReader::ParamReader(const ArgList& args, RunFacts::Notes& notes) : args(args), notes(notes), at(args.begin())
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
    // Counts the current word too: after construction from a command word and two parameters it
    // gives 2.
    return static_cast<std::size_t>(std::distance(at, args.end()));
}

// Does not consume the word. On false the outcome is stored in failed, which is what callers hand
// back through failure().
bool ParamReader::require(const std::string& name) const
{
    if (!atEnd())
        return true;
    failed = coutMissingParameter(args, name);
    return false;
}

void ParamReader::rejectWord(const std::string& name) const
{
    failed = coutInvalidParameter(args, at, name);
}

bool ParamReader::openInterface(RavUze& client)
{
    if (!require("<interface>"))
        return false;
    interfaceWord = word();
    notes.interface(interfaceWord);
    skip();
    LinkTimeouts timeouts;
    if (!readTimeoutSetting(timeouts)) {
        failed = RunOutcome::BadParameter;
        return false;
    }
    // Set ahead of open(), so that the limits are in place when the link comes up.
    client.setTimeouts(timeouts);
    if (client.open(interfaceWord))
        return true;
    // The client may name no reason for the failed opening. The fallback keeps failure() from
    // answering Ok after a false.
    failed = client.linkFailure() != RunOutcome::Ok ? client.linkFailure() : RunOutcome::LinkFailure;
    return false;
}

bool ParamReader::takeAddress(PexAddress& address, const std::string& name)
{
    if (!require(name))
        return false;
    // The position moves on only after a successful parse, because rejectWord reports the word it
    // still points at.
    if (!parseAddress(word(), address)) {
        rejectWord(name);
        return false;
    }
    notes.address(name, address);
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
    notes.location(location);
    skip();
    return true;
}

bool ParamReader::takeDec(int& value, const std::string& name, int low, int high)
{
    if (!require(name))
        return false;
    // The range is inclusive and checked after parsing, so value may already be overwritten when
    // this fails: with 0 to 255, "300" parses and is then refused. Callers must not use value
    // after a false.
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
    failed = coutUnexpectedParameter(args);
    return false;
}

// Takes the words in command line order: interface, address and, only if newAddress is given, the
// new address. With a null newAddress a third parameter is refused as unexpected. The link is
// opened before the addresses are parsed, so the client can be open even when this fails.
RunOutcome openDeviceCommand(const ArgList& args, RunFacts::Notes& notes, RavUze& client, PexAddress& address,
                             PexAddress* newAddress)
{
    ParamReader params(args, notes);
    if (!params.openInterface(client) || !params.takeAddress(address, "<address>"))
        return params.failure();
    if (newAddress != nullptr && !params.takeAddress(*newAddress, "<newAddress>"))
        return params.failure();
    return params.expectEnd() ? RunOutcome::Ok : params.failure();
}

// A broken link explains a command's failure better than its symptom, such as a missing response,
// so the link's outcome replaces it. A success stands even if the client recorded a link failure.
// Call it once the command's work is over.
RunOutcome linkOr(const RavUze& client, RunOutcome outcome)
{
    if (isSuccess(outcome) || client.linkFailure() == RunOutcome::Ok)
        return outcome;
    return client.linkFailure();
}

PathParts splitPath(const std::string& path)
{
    // Either separator counts, and the last one stays with the folder, so that folder plus name
    // gives the path again: "fw/new/app.hex" becomes "fw/new/" and "app.hex".
    const std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

RunOutcome gatewayRefuses(RavUze& client, const PexAddress& target, RunFacts::Notes& notes)
{
    // The gateway is noted before the decision, so a refused command has it in its notes as well.
    const PexDevice gateway = notes.gateway(client.gateway());
    // The gateway's own loader must stay reachable, or it could never be
    // brought back to its application.
    if (gateway.address() == target || !gateway.typePlate().isProgramLoader())
        return RunOutcome::Ok;
    return coutGatewayInLoader();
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

RunOutcome loadFirmwareFile(const std::string& path, Firmware& firmware)
{
    const std::string name = printEscaped(path);
    switch (firmware.loadHexFile(path)) {
    case LoadResult::Loaded:
        return RunOutcome::Ok;
    case LoadResult::OpenFailure:
        return failWith(RunOutcome::FileError, "File open failure: \"" + name + "\".");
    case LoadResult::SizeExceeded:
        return failWith(RunOutcome::FileError, "HEX file \"" + name + "\": Size exceeded (16 MiB max).");
    case LoadResult::FormatFailure:
        return failWith(RunOutcome::FileError, "HEX text format failure.");
    }
    // Reached only if the result is none of the enumerators above.
    return RunOutcome::Failed;
}

RunOutcome coutPlateSearchFailure(const PlateSearch& search)
{
    if (search.isUnique())
        return RunOutcome::Ok;
    if (search.found.empty())
        return failWith(RunOutcome::AnonymousFirmware, "No type plate found in binary.");
    // The returned outcome is dropped here because the candidates still have to be listed below
    // this message, numbered from 1.
    failWith(RunOutcome::AnonymousFirmware, "Ambigious type plates found in binary:");
    for (std::size_t k = 0; k < search.found.size(); ++k) {
        const PexTypePlate& plate = search.found[k];
        coutLine(std::to_string(k + 1) + ": " + plate.applicationType().toString() + " " +
                 plate.applicationVersion().toString() + " " + plate.boardType().toString());
    }
    return RunOutcome::AnonymousFirmware;
}

RunOutcome loadNamedFirmware(const ArgList& args, RunFacts::Notes& notes, std::string& path, Firmware& firmware)
{
    ParamReader params(args, notes);
    if (!params.require("<filename>"))
        return params.failure();
    path = params.word();
    params.skip();
    // Surplus words are refused before the file is touched.
    if (!params.expectEnd())
        return params.failure();
    if (const RunOutcome loaded = loadFirmwareFile(path, firmware); loaded != RunOutcome::Ok)
        return loaded;
    // Noted before the plate search is judged, so firmware with no plate or several is recorded
    // too. In that case path and firmware are already filled although the outcome is a failure.
    notes.firmware(path, firmware);
    return coutPlateSearchFailure(firmware.plateSearch());
}
