// How a run ended, as a value: every failure is named where its message is
// printed (failWith, failLine), travels back to the program as the
// handler's result and becomes the exit status and the record's word. The
// table below is the only list of the words; the record's schema and the
// manual are held to it by a test.
#pragma once

#include <span>
#include <string>

enum class RunOutcome {
    Ok,
    Programmed,
    UpToDate,
    Forced,
    BadParameter,
    UnknownCommand,
    LinkFailure,
    PortInUse,
    LineLost,
    FileError,
    BadRecord,
    EmptyFirmware,
    AnonymousFirmware,
    NoGatewayResponse,
    GatewayInLoader,
    NoResponse,
    AddressTaken,
    AddressChangeFailed,
    LoaderStartFailed,
    NoProgramLoader,
    ApplicationStartFailed,
    NoApplication,
    Refused,
    Canceled,
    GaveUp,
    WrongFirmware,
    Interrupted,
    OutputFailure,
    Failed,
};

struct OutcomeEntry {
    RunOutcome value;
    const char* word;
    bool success;        // exit status 0
    const char* meaning; // what the manual says about it
};

// Every outcome once, in the order the manual lists them.
std::span<const OutcomeEntry> outcomeTable();
const OutcomeEntry& outcomeEntry(RunOutcome outcome);
const char* outcomeWord(RunOutcome outcome);
bool isSuccess(RunOutcome outcome);

// Prints "durevu: <text>" and hands back the outcome it names.
RunOutcome failWith(RunOutcome outcome, const std::string& text);
// Prints the line as it is (a device's "<address>: <text>", a parameter
// diagnostic that quotes the command line) and hands back the outcome.
RunOutcome failLine(RunOutcome outcome, const std::string& line);
