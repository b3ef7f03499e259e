// Texts and numbers are told apart by the record's own types: a field that
// the record holds as a string is text from outside (a host, an interface, a
// file name, a word typed as the command) and is neutralised; a field that
// the record holds as a number is written as that number, so a negative
// figure stays a number that a spreadsheet can add up.
#include "Report/DayCsv.h"

#include "Ground/RecordFields.h"

namespace {

namespace F = RecordField;

// The header names the record's own fields, one a column.
const char* const Columns[] = {
    F::Time,         F::Host,           F::Command,       F::Interface, F::Address,     F::NewAddress,
    F::Outcome,      F::Status,         F::Seconds,       F::File,      F::TypeCode,    F::Sha256,
    F::DeviceBefore, F::DeviceAfter,    F::Qualification, F::Forced,    F::LeftIn,      F::Signal,
    F::Exchanges,    F::Timeouts,       F::ReadAgain,     F::Reopens,   F::PurgedBytes, F::Stray,
    F::LateReplyMs,  F::SlowestReplyMs, F::Repeats,       F::GaveUp,    F::Durevu,
};

std::string number(const std::optional<long long>& value)
{
    return value ? std::to_string(*value) : std::string();
}

std::string flag(const std::optional<bool>& value)
{
    return value ? (*value ? "true" : "false") : "";
}

std::string plate(const DayPlateField& field)
{
    switch (field.state) {
    case DayPlateField::State::Absent:
        return "";
    case DayPlateField::State::Null:
        return "null";
    case DayPlateField::State::Present:
        return printCsvText(field.plate.text());
    }
    return "";
}

}  // namespace

std::string printCsvText(const std::string& text)
{
    std::string cell;
    cell.reserve(text.size() + 3);
    if (!text.empty()
        && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' || text[0] == '\r'))
        cell += '\'';
    cell += text;
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string printCsvHeader()
{
    std::string line = "\xEF\xBB\xBF";
    bool first = true;
    for (const char* column : Columns) {
        if (!first)
            line += ',';
        line += column;
        first = false;
    }
    return line + "\r\n";
}

std::string printCsvRow(const DayRun& run)
{
    const DayLink& link = run.link;
    const std::string cells[] = {
        printLocalTime(run.utcMs, offsetOf(run)),
        printCsvText(run.host),
        printCsvText(run.command),
        printCsvText(run.interface),
        printCsvText(run.address),
        printCsvText(run.newAddress),
        printCsvText(run.outcome),
        number(run.status),
        run.seconds,
        printCsvText(run.file),
        printCsvText(run.typeCode),
        printCsvText(run.sha256),
        plate(run.before),
        plate(run.after),
        printCsvText(run.qualification),
        flag(run.forced),
        printCsvText(run.leftIn),
        printCsvText(run.signal),
        number(link.exchanges),
        number(link.timeouts),
        number(link.readAgain),
        number(link.reopens),
        number(link.purgedBytes),
        number(link.stray),
        number(link.lateReplyMs),
        number(link.slowestReplyMs),
        number(run.repeats),
        number(run.gaveUp),
        printCsvText(run.durevu),
    };
    static_assert(std::size(cells) == std::size(Columns));
    std::string line;
    line.reserve(512);
    bool first = true;
    for (const std::string& cell : cells) {
        if (!first)
            line += ',';
        line += cell;
        first = false;
    }
    return line + "\r\n";
}

std::string printCsvRows(const DayRun& run)
{
    if (run.update.devices.empty())
        return printCsvRow(run);
    std::string rows;
    DayRun row = run;
    for (const DayUpdateDevice& device : run.update.devices) {
        row.address = device.address;
        row.file = device.file;
        row.typeCode = device.typeCode;
        row.sha256 = device.sha256;
        row.outcome = device.outcome;
        row.before = device.before;
        row.after = device.after;
        row.leftIn = device.leftIn;
        row.repeats = device.repeats;
        row.gaveUp = device.gaveUp;
        rows += printCsvRow(row);
    }
    return rows;
}
