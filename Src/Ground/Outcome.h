// How a run ended, as a value: every failure is named where its message is
// printed (failWith, failLine), travels back to the program as the
// handler's result and becomes the exit status and the record's word. The
// table below is the only list of the words; the record's schema and the
// manual are held to it by a test.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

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
// The outcome a record names by its word; none for a word that is no
// outcome's (a record of another version, or no outcome at all).
std::optional<RunOutcome> outcomeOfWord(std::string_view word);

// Prints "durevu: <text>" and hands back the outcome it names.
[[nodiscard]] RunOutcome failWith(RunOutcome outcome, const std::string& text);
// Prints the line as it is (a device's "<address>: <text>", a parameter
// diagnostic that quotes the command line) and hands back the outcome.
[[nodiscard]] RunOutcome failLine(RunOutcome outcome, const std::string& line);

// A parser's answer where it explains a rejection that only it can tell (a
// broadcast address, a location without its marker, a format word's byte
// width) before its caller reports the word: accepted or not, and the
// outcome its own message named, which is then the run's. It reads as the
// plain answer where only that counts.
struct ParseVerdict {
    bool accepted = false;
    std::optional<RunOutcome> explained;

    operator bool() const { return accepted; }
};
