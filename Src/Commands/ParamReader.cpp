/*
 * Walks a command's words with one cursor and opens the link on the way. Each take call first
 * checks that a word is left, then parses it, and moves on only once it is accepted, so a
 * diagnostic can still point at the rejected word. Whatever goes wrong is kept in `failed`, which
 * the caller fetches with failure() after a false return. openDeviceCommand chains these calls for
 * a command on one device, with the interface always first.
 */
#include "Commands/ParamReader.h"

#include "Ground/EscapedText.h"
#include "Ground/Seconds.h"
#include "Links/LinkTimeouts.h"
#include "Links/UsbPortName.h"

#include <cstdlib>
#include <iterator>

namespace {

RunOutcome refuseSetting(const char* variable, const char* setting)
{
    return failWith(RunOutcome::BadParameter,
                    std::string(variable) + ": \"" + printEscaped(setting) + "\": Invalid value.");
}

}  // namespace

// An empty setting is the usual way to unset a variable for one run.
RunOutcome readTimeoutSetting(LinkTimeouts& timeouts)
{
    const char* setting = std::getenv(LinkTimeouts::Variable);
    // The null test must come first, as the next one reads a character. Both stop before the
    // parser, so an unset or empty variable leaves timeouts alone.
    if (!setting || *setting == '\0' || parseTimeoutSetting(setting, timeouts))
        return RunOutcome::Ok;
    return failWith(RunOutcome::BadParameter, std::string(LinkTimeouts::Variable) + ": \""
                                                  + printEscaped(setting) + "\": Invalid value ("
                                                  + printTimeoutRule() + ").");
}

RunOutcome readStartPauseSetting(std::chrono::milliseconds& pause)
{
    const char* setting = std::getenv(RavUze::StartPauseVariable);
    if (!setting || *setting == '\0')
        return RunOutcome::Ok;
    const auto given = parseSeconds(setting);
    if (!given)
        return refuseSetting(RavUze::StartPauseVariable, setting);
    // Written only after a successful parse: a rejected setting leaves the caller's pause as it
    // was.
    pause = *given;
    return RunOutcome::Ok;
}

// Holds references to args and notes and an iterator into args: both must outlive the reader, and
// args must not change meanwhile.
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
    return static_cast<std::size_t>(std::distance(at, args.end()));
}

bool ParamReader::require(const std::string& name) const
{
    if (!atEnd())
        return true;
    failed = coutMissingParameter(args, name);
    return false;
}

void ParamReader::rejectWord(const std::string& name, std::optional<RunOutcome> explained) const
{
    // The line is printed even when the parser explained itself; explained replaces only the
    // outcome.
    const RunOutcome invalid = coutInvalidParameter(args, at, name);
    // The parser's own message came first and named the outcome.
    failed = explained.value_or(invalid);
}

bool ParamReader::openInterface(RavUze& client)
{
    if (!require("<interface>"))
        return false;
    interfaceWord = word();
    // Noted before anything can fail below, so a run whose link never opens still records which
    // interface it was given.
    notes.interface(interfaceWord);
    skip();
    LinkTimeouts timeouts;
    std::chrono::milliseconds startPause = RavUze::DefaultStartPause;
    if (const RunOutcome read = readTimeoutSetting(timeouts); read != RunOutcome::Ok) {
        failed = read;
        return false;
    }
    if (const RunOutcome read = readStartPauseSetting(startPause); read != RunOutcome::Ok) {
        failed = read;
        return false;
    }
    // Both settings reach the client only after both were read without error, and before open,
    // which works with them.
    client.setTimeouts(timeouts);
    client.setStartPause(startPause);
    // A USB serial number is looked up before the link is chosen: its colon
    // would otherwise make it a TCP address.
    std::string link = interfaceWord;
    if (UsbPortName::isUsbName(interfaceWord)) {
        const UsbPortName::Choice choice = UsbPortName::resolve(interfaceWord, listPorts());
        if (!choice.port) {
            failed = choice.failure;
            return false;
        }
        // Only the local link becomes the port found; interfaceName() keeps the word as typed.
        link = notes.interfacePort(choice.port->interfaceName);
    }
    if (client.open(link))
        return true;
    // A client that names no failure would otherwise hand Ok to the caller, who returns failure()
    // as the outcome of the command.
    failed = client.linkFailure() != RunOutcome::Ok ? client.linkFailure() : RunOutcome::LinkFailure;
    return false;
}

bool ParamReader::takeAddress(PexAddress& address, RunFacts::AddressRole role)
{
    const std::string name = role == RunFacts::AddressRole::New ? "<newAddress>" : "<address>";
    if (!require(name))
        return false;
    if (const ParseVerdict verdict = parseAddress(word(), address); !verdict) {
        rejectWord(name, verdict.explained);
        return false;
    }
    notes.address(role, address);
    skip();
    return true;
}

bool ParamReader::takeLocation(PexLocation& location)
{
    if (!require("<location>"))
        return false;
    if (const ParseVerdict verdict = parseLocation(word(), location); !verdict) {
        rejectWord("<location>", verdict.explained);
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
    // The number is parsed straight into value, so after a range rejection value holds the refused
    // number. With 1..255, 255 passes and 256 is rejected.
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

bool ParamReader::takeClosingOption(const char* option, bool& given)
{
    given = false;
    if (atEnd())
        return true;
    if (word() != option) {
        rejectWord(option);
        return false;
    }
    skip();
    // given is still false here: "force" followed by another word fails without ever reporting the
    // option as given.
    if (!expectEnd())
        return false;
    given = true;
    return true;
}

RunOutcome openDeviceCommand(const ArgList& args, RunFacts::Notes& notes, RavUze& client, PexAddress& address,
                             PexAddress* newAddress)
{
    ParamReader params(args, notes);
    // Left to right, stopping at the first failure: a bad address is only noticed once the link is
    // open.
    if (!params.openInterface(client) || !params.takeAddress(address))
        return params.failure();
    if (newAddress != nullptr && !params.takeAddress(*newAddress, RunFacts::AddressRole::New))
        return params.failure();
    return params.expectEnd() ? RunOutcome::Ok : params.failure();
}
