/*
 * Keeps one table row for each run outcome and answers lookups in both directions: by value, where
 * the enumerator is the row's index, and by word, where the rows are searched. The word and the
 * success flag are both read through outcomeEntry, so an edited row reaches them at once.
 * Compile-time checks hold the table and the enumeration together. The two fail functions leave
 * the table alone: they print and pass the outcome through.
 */
#include "Ground/Outcome.h"

#include "Ground/Ground.h"

#include <array>

namespace {

// The word is also the key that outcomeOfWord searches for, so each must be unique, and after a
// change of spelling a record with the old word no longer finds its outcome.
constexpr std::array<OutcomeEntry, 29> Table{{
    {RunOutcome::Ok, "ok", true, "The command succeeded (every command but upload)."},
    {RunOutcome::Programmed, "programmed", true, "upload wrote the firmware and the device runs it."},
    {RunOutcome::UpToDate, "up-to-date", true, "upload: the device already runs this version; status 0."},
    {RunOutcome::Forced, "forced", true, "upload succeeded because of force."},
    {RunOutcome::BadParameter, "bad-parameter", false,
     "A parameter missing, malformed, out of range or surplus (an invalid port number too), or an invalid "
     "DUREVU_TIMEOUT or DUREVU_START_PAUSE."},
    {RunOutcome::UnknownCommand, "unknown-command", false, "No command, or an unknown one."},
    {RunOutcome::LinkFailure, "link-failure", false,
     "The link could not be opened: Open failure., Socket creation failure., Set socket option failure, "
     "Unable to connect to server., no serial port or several with the USB serial number given."},
    {RunOutcome::PortInUse, "port-in-use", false, "In use by another program."},
    {RunOutcome::LineLost, "line-lost", false,
     "Line lost., Connection closed by server., Socket send failure., Send data failure."},
    {RunOutcome::FileError, "file-error", false,
     "A firmware file that cannot be read or renamed, is too large, is no HEX text, has no end-of-file record "
     "or overlaps itself; report: a record file that cannot be read, an output that cannot be written."},
    {RunOutcome::BadRecord, "bad-record", false,
     "report: a line of a record file that is no record was skipped; the rest was written."},
    {RunOutcome::EmptyFirmware, "empty-firmware", false, "Empty Firmware given in ..."},
    {RunOutcome::AnonymousFirmware, "anonymous-firmware", false,
     "A firmware without exactly one type plate: No type plate found in binary., Ambigious type plates found "
     "in binary:, Anonymous Firmware given in ..."},
    {RunOutcome::NoGatewayResponse, "no-gateway-response", false, "No response from gateway at ..."},
    {RunOutcome::GatewayInLoader, "gateway-in-loader", false, "Operation denied, gateway is in program loader mode."},
    {RunOutcome::NoResponse, "no-response", false, "address: No response., No device found at ..."},
    {RunOutcome::AddressTaken, "address-taken", false, "Address ... is occupied."},
    {RunOutcome::AddressChangeFailed, "address-change-failed", false, "Address change failed."},
    {RunOutcome::LoaderStartFailed, "loader-start-failed", false, "Failed to start program loader."},
    {RunOutcome::NoProgramLoader, "no-program-loader", false, "No program loader found on device."},
    {RunOutcome::ApplicationStartFailed, "application-start-failed", false, "Failed to start application."},
    {RunOutcome::NoApplication, "no-application", false, "No application found on device."},
    {RunOutcome::Refused, "refused", false,
     "Upload denied. (Use option force).: another board, another application, or a firmware without one plate."},
    {RunOutcome::Canceled, "canceled", false, "Upload canceled. (Use option force).: an older version."},
    {RunOutcome::GaveUp, "gave-up", false, "A segment was refused ten times: failed .. give up."},
    {RunOutcome::WrongFirmware, "wrong-firmware", false, "Device reports ... , not the uploaded firmware."},
    {RunOutcome::Interrupted, "interrupted", false,
     "SIGINT, SIGTERM or SIGHUP ended the run before the command came to its end; signal names it."},
    {RunOutcome::OutputFailure, "output-failure", false,
     "Standard output failed before the command asked the bus anything; output_failed is true."},
    {RunOutcome::Failed, "failed", false, "A failure that no message names; not expected."},
}};

// The table is indexed by the value: a row out of place would give another
// outcome's word.
constexpr bool inEnumOrder()
{
    // A row left out of the initializer is caught here too: the array fills up with zeroed rows,
    // whose value 0 is Ok and matches only index 0.
    for (std::size_t k = 0; k < Table.size(); ++k)
        if (static_cast<std::size_t>(Table[k].value) != k)
            return false;
    return true;
}
static_assert(inEnumOrder());
// Failed is 28 and the table has 29 rows. The check counts up to Failed, so Failed must stay the
// last enumerator and a new outcome goes in before it, with its row at the same place.
static_assert(static_cast<std::size_t>(RunOutcome::Failed) + 1 == Table.size());

}  // namespace

std::span<const OutcomeEntry> outcomeTable()
{
    return Table;
}

const OutcomeEntry& outcomeEntry(RunOutcome outcome)
{
    // A direct index without a search: Refused is 22 and gives row 22. The value must be one of
    // the enumerators, as the index is not checked.
    return Table[static_cast<std::size_t>(outcome)];
}

const char* outcomeWord(RunOutcome outcome)
{
    return outcomeEntry(outcome).word;
}

bool isSuccess(RunOutcome outcome)
{
    return outcomeEntry(outcome).success;
}

std::optional<RunOutcome> outcomeOfWord(std::string_view word)
{
    // Compares the whole text and its case: "refused" gives Refused, while "Refused" or an empty
    // word matches no row and gives nullopt.
    for (const OutcomeEntry& entry : Table)
        if (word == entry.word)
            return entry.value;
    return std::nullopt;
}

// The outcome comes back unchanged even when standard output has failed and the message is no
// longer written, so the run's result does not depend on the printing.
RunOutcome failWith(RunOutcome outcome, const std::string& text)
{
    coutMessage(text);
    return outcome;
}

// Unlike failWith, puts no program name before the text, for lines that already begin with their
// own subject.
RunOutcome failLine(RunOutcome outcome, const std::string& line)
{
    coutLine(line);
    return outcome;
}
