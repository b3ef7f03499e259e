// Walking a command's parameters in command-line order with the parameter
// diagnostics, and the settings that opening a link reads (the answer
// timeout, the start pause).
//
// Internal to the commands library.
#pragma once

#include "Commands/RunFacts.h"
#include "Params/Params.h"
#include "RavUze/RavUze.h"

#include <chrono>
#include <optional>
#include <string>

struct LinkTimeouts;

// The answer timeout from the environment (DUREVU_TIMEOUT); timeouts is left
// as it is without a setting or with an empty one. Ok, or bad-parameter
// after the diagnostic when the setting is no valid value.
RunOutcome readTimeoutSetting(LinkTimeouts& timeouts);

// The pause after an acknowledged start from the environment
// (DUREVU_START_PAUSE); pause is left as it is without a setting or with an
// empty one. Ok, or bad-parameter after the diagnostic when the setting is
// no valid value.
RunOutcome readStartPauseSetting(std::chrono::milliseconds& pause);

// Takes the words behind the command word one after the other. Every take*
// call reports a missing or rejected word with its diagnostic (naming the
// parameter as the usage text writes it) and then returns false; the caller
// only has to stop.
class ParamReader {
public:
    // What the walk learns (the interface, addresses, the location) goes
    // into the run's notes.
    ParamReader(const ArgList& args, RunFacts::Notes& notes);

    bool atEnd() const { return at == args.end(); }
    // The word under the cursor; precondition: !atEnd().
    const std::string& word() const { return *at; }
    // Moves behind the word under the cursor (nothing at the end).
    void skip();
    // Every word from the cursor to the end.
    std::size_t remaining() const;

    // False with the missing-parameter line when no word is left.
    bool require(const std::string& name) const;
    // The invalid-parameter line for the word under the cursor. A parser
    // that explained the rejection before named the outcome already
    // (explained), and that one stays the failure.
    void rejectWord(const std::string& name, std::optional<RunOutcome> explained = std::nullopt) const;
    // The outcome that the last failed call named: bad-parameter, or what
    // the link named when it could not be opened.
    RunOutcome failure() const { return failed; }

    // <interface>: opens the link on the next word. The transport prints why
    // an open fails. Remembers the word for interfaceName().
    bool openInterface(RavUze& client);
    const std::string& interfaceName() const { return interfaceWord; }
    // An address that parseAddress accepts (no broadcast), noted in its
    // role; the diagnostics name it as the usage text does ("<address>",
    // "<newAddress>").
    bool takeAddress(PexAddress& address, RunFacts::AddressRole role = RunFacts::AddressRole::Device);
    // <location>, written with the hex marker.
    bool takeLocation(PexLocation& location);
    // A signed decimal number in low..high; a number outside is rejected
    // like a word that is no number.
    bool takeDec(int& value, const std::string& name, int low, int high);
    // False with the unexpected-parameter line when a word is left.
    bool expectEnd() const;
    // An option word that may close the command line (upload's force,
    // update's go): given is true when the last word is exactly option. Any
    // other word there is rejected as that option, and a word behind it is
    // unexpected: a mistyped option must never change a device.
    bool takeClosingOption(const char* option, bool& given);

private:
    const ArgList& args;
    RunFacts::Notes& notes;
    ArgList::const_iterator at;
    std::string interfaceWord;
    mutable RunOutcome failed = RunOutcome::Failed;
};

// The parameters of a command on one device: opens the link on
// <interface>, takes <address> and, when newAddress is not null,
// <newAddress>, and refuses any further word.
// Ok, or the outcome of the step that failed.
RunOutcome openDeviceCommand(const ArgList& args, RunFacts::Notes& notes, RavUze& client, PexAddress& address,
                             PexAddress* newAddress = nullptr);
