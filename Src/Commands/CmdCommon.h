// What the bus commands share: walking their parameters in command-line
// order with the parameter diagnostics, the refusal to work while the
// gateway runs its program loader, the messages about a device that several
// commands print.
//
// Internal to the commands library.
#pragma once

#include "Commands/RunFacts.h"
#include "Params/Params.h"
#include "RavUze/RavUze.h"

#include <string>

struct LinkTimeouts;

// The answer timeout from the environment (DUREVU_TIMEOUT); timeouts is left
// as it is without a setting or with an empty one. False after the
// diagnostic when the setting is no valid value.
bool readTimeoutSetting(LinkTimeouts& timeouts);

// Takes the words behind the command word one after the other. Every take*
// call reports a missing or rejected word with its diagnostic (naming the
// parameter as the usage text writes it) and then returns false; the caller
// only has to stop.
class Firmware;
struct PlateSearch;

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
    // The invalid-parameter line for the word under the cursor.
    void rejectWord(const std::string& name) const;
    // The outcome that the last failed call named: bad-parameter, or what
    // the link named when it could not be opened.
    RunOutcome failure() const { return failed; }

    // <interface>: opens the link on the next word. The transport prints why
    // an open fails. Remembers the word for interfaceName().
    bool openInterface(RavUze& client);
    const std::string& interfaceName() const { return interfaceWord; }
    // An address that parseAddress accepts (no broadcast).
    bool takeAddress(PexAddress& address, const std::string& name);
    // <location>, written with the hex marker.
    bool takeLocation(PexLocation& location);
    // A signed decimal number in low..high; a number outside is rejected
    // like a word that is no number.
    bool takeDec(int& value, const std::string& name, int low, int high);
    // False with the unexpected-parameter line when a word is left.
    bool expectEnd() const;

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

// What a failing command returns: the failure that its link named first
// (a line lost mid-exchange explains the silence that followed), else its
// own. A success stays what it is.
RunOutcome linkOr(const RavUze& client, RunOutcome outcome);

// Loads the HEX file at path into firmware; false after the message of the
// load's failure ("durevu: File open failure: ...", "durevu: HEX file ...:
// Size exceeded (16 MiB max).", "durevu: HEX text format failure.").
// Ok, or the outcome the printed failure names.
RunOutcome loadFirmwareFile(const std::string& path, Firmware& firmware);

// Why a firmware has no one type plate: "durevu: No type plate found in
// binary.", or the ambiguous plates numbered one a line. Nothing when the
// search found exactly one.
// anonymous-firmware after a message, Ok when the plate is unique.
RunOutcome coutPlateSearchFailure(const PlateSearch& search);

// The one parameter of info and rename: takes <filename>, refuses any
// further word before the file is touched, loads the file and checks that
// it has one type plate (firmware.typePlate()). False after the message of
// whichever step failed.
RunOutcome loadNamedFirmware(const ArgList& args, RunFacts::Notes& notes, std::string& path, Firmware& firmware);

// A path cut behind its last slash or backslash (files made on either kind
// of system name their folders both ways). The folder keeps its separator,
// so folder + fileName is the path again; without a separator the folder
// is empty.
struct PathParts {
    std::string folder;
    std::string fileName;
};
PathParts splitPath(const std::string& path);

// gateway-in-loader, after printing the refusal, when the gateway runs its
// program loader and is not itself the target: a device behind a gateway in
// that state cannot be reached safely. Ok otherwise; a gateway that does
// not answer refuses nothing.
RunOutcome gatewayRefuses(RavUze& client, const PexAddress& target, RunFacts::Notes& notes);

// "durevu: Operation denied, gateway is in program loader mode."
RunOutcome coutGatewayInLoader();
// "durevu: No response from gateway at <interface>."
RunOutcome coutNoGatewayResponse(const std::string& interfaceName);
// "<address>: <text>", the form of every message about one device.
void coutDeviceMessage(const PexAddress& address, const std::string& text);
// The same for a message that names a failure.
RunOutcome failDevice(RunOutcome outcome, const PexAddress& address, const std::string& text);
// "<address>: No response."
RunOutcome coutNoResponse(const PexAddress& address);
