// A record line is read in two steps. A scan of our own (JsonScanner.h)
// walks the line's structure (an object of members whose values are JSON
// values) and notes where each member's value lies; the JSON library then reads
// every value the report uses. What the report never shows (the printed
// lines of a run that succeeded, the arguments, the devices of a scan) is
// only checked for its structure: reading all of it takes most of the time
// of a year's records, and shows nothing.
#include "Report/RecordReader.h"

#include "Ground/LocalOffset.h"
#include "Ground/Outcome.h"
#include "Ground/RecordFields.h"
#include "Report/JsonScanner.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

using Json = nlohmann::json;
using namespace JsonScan;
namespace F = RecordField;

namespace {

// The member values of a record that the report reads.
struct Spans {
    std::string_view output;
    std::string_view devices;
};

// A plate's members; application, version and board must be texts.
bool readPlate(std::string_view span, DayPlate& plate)
{
    plate = DayPlate{};
    bool application = false, version = false, board = false;
    std::optional<bool> loader;
    const bool read = forEachMember(span, [&](std::string_view key, std::string_view value) {
        if (key == F::Application)
            return application = !isNull(value) && takeText(value, plate.application);
        if (key == F::Version)
            return version = !isNull(value) && takeText(value, plate.version);
        if (key == F::Board)
            return board = !isNull(value) && takeText(value, plate.board);
        if (key == F::ProgramLoader)
            return takeBool(value, loader);
        return true;
    });
    plate.programLoader = loader.value_or(false);
    return read && application && version && board;
}

bool takePlate(std::string_view span, DayPlateField& field)
{
    if (isNull(span)) {
        field.state = DayPlateField::State::Null;
        return true;
    }
    if (!readPlate(span, field.plate))
        return false;
    field.state = DayPlateField::State::Present;
    return true;
}

bool takeLink(std::string_view span, DayLink& link)
{
    link.present = true;
    return forEachMember(span, [&](std::string_view key, std::string_view value) {
        if (key == F::Exchanges)
            return takeInteger(value, link.exchanges);
        if (key == F::Timeouts)
            return takeInteger(value, link.timeouts);
        if (key == F::ReadAgain)
            return takeInteger(value, link.readAgain);
        if (key == F::Reopens)
            return takeInteger(value, link.reopens);
        if (key == F::PurgedBytes)
            return takeInteger(value, link.purgedBytes);
        if (key == F::Stray)
            return takeInteger(value, link.stray);
        if (key == F::LateReplyMs)
            return takeInteger(value, link.lateReplyMs);
        if (key == F::SlowestReplyMs)
            return takeInteger(value, link.slowestReplyMs);
        return true;
    });
}

bool takeFirmware(std::string_view span, std::string& typeCode)
{
    if (isNull(span))
        return true;
    return forEachMember(span, [&](std::string_view key, std::string_view value) {
        return key != F::TypeCode || takeText(value, typeCode);
    });
}

bool parseOffset(std::string_view text, int& minutes)
{
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':')
        return false;
    for (std::size_t k : {1, 2, 4, 5})
        if (text[k] < '0' || text[k] > '9')
            return false;
    const int hours = (text[1] - '0') * 10 + (text[2] - '0');
    const int mins = (text[4] - '0') * 10 + (text[5] - '0');
    if (hours > 23 || mins > 59)
        return false;
    minutes = (text[0] == '-' ? -1 : 1) * (hours * 60 + mins);
    return true;
}

// The lines of a failed run that say why; the upload's progress lines say
// only how far it came, but for the one that gave up, which names the
// segment that failed. The last two other lines carry the reason and the
// verdict ("... destined for different board." then "Upload denied.").
bool takeMessage(std::string_view span, std::vector<std::string>& lines)
{
    std::string text;
    std::string gaveUp;
    std::size_t linesAfter = 0;  // the lines that follow the one that gave up
    const bool read = forEachElement(span, [&](std::string_view value) {
        if (!takeText(value, text))
            return false;
        if (text.rfind("Write ", 0) == 0) {
            if (text.ends_with(" give up.")) {
                gaveUp = text;
                linesAfter = 0;
            }
        } else if (!text.empty()) {
            lines.push_back(text);
            ++linesAfter;
        }
        return true;
    });
    if (lines.size() > 2)
        lines.erase(lines.begin(), lines.end() - 2);
    if (!gaveUp.empty())
        lines.insert(lines.end() - static_cast<std::ptrdiff_t>(std::min(linesAfter, lines.size())), gaveUp);
    return read;
}

// The addresses of an update's failed or not attempted devices.
bool takeAddresses(std::string_view span, std::vector<std::string>& addresses)
{
    return forEachElement(span, [&](std::string_view value) {
        std::string address;
        if (!takeText(value, address))
            return false;
        addresses.push_back(std::move(address));
        return true;
    });
}

bool takeUpdateDevice(std::string_view span, DayUpdateDevice& device)
{
    return forEachMember(span, [&](std::string_view key, std::string_view value) {
        if (key == F::Address)
            return takeText(value, device.address);
        if (key == F::File)
            return takeText(value, device.file);
        if (key == F::Sha256)
            return takeText(value, device.sha256);
        if (key == F::Outcome)
            return takeText(value, device.outcome);
        if (key == F::LeftIn)
            return takeText(value, device.leftIn);
        if (key == F::DeviceBefore)
            return takePlate(value, device.before);
        if (key == F::DeviceAfter)
            return takePlate(value, device.after);
        if (key == F::Repeats)
            return takeInteger(value, device.repeats);
        if (key == F::GaveUp)
            return takeInteger(value, device.gaveUp);
        return true;
    });
}

// An update run's summary and its devices, each with the type code of the
// file it got.
bool takeUpdate(std::string_view span, DayUpdate& update)
{
    update = DayUpdate{};
    update.present = true;
    std::vector<std::pair<std::string, std::string>> codes;  // file, type code
    std::optional<long long> planned, updated;
    std::optional<bool> go;
    const bool read = forEachMember(span, [&](std::string_view key, std::string_view value) {
        if (key == F::Go)
            return takeBool(value, go);
        if (key == F::Planned)
            return takeInteger(value, planned);
        if (key == F::Updated)
            return takeInteger(value, updated);
        if (key == F::Failed)
            return takeAddresses(value, update.failed);
        if (key == F::NotAttempted)
            return takeAddresses(value, update.notAttempted);
        if (key == F::Files)
            return forEachElement(value, [&](std::string_view file) {
                std::string path;
                DayPlate plate;
                bool hasPlate = false;
                if (!forEachMember(file, [&](std::string_view fileKey, std::string_view fileValue) {
                        if (fileKey == F::File)
                            return takeText(fileValue, path);
                        if (fileKey == F::Plate)
                            hasPlate = readPlate(fileValue, plate);
                        return true;
                    }))
                    return false;
                if (hasPlate)
                    codes.emplace_back(path, plate.typeCode());
                return true;
            });
        if (key == F::Devices)
            return forEachElement(value, [&](std::string_view entry) {
                DayUpdateDevice device;
                if (!takeUpdateDevice(entry, device))
                    return false;
                update.devices.push_back(std::move(device));
                return true;
            });
        return true;
    });
    update.go = go.value_or(false);
    update.planned = planned.value_or(static_cast<long long>(update.devices.size()));
    update.updated = updated.value_or(0);
    for (DayUpdateDevice& device : update.devices)
        for (const auto& [path, code] : codes)
            if (path == device.file)
                device.typeCode = code;
    return read;
}

}  // namespace

std::string DayPlate::text() const
{
    return application + " " + version + " " + board + (programLoader ? " (Program loader)" : "");
}

std::string DayPlate::typeCode() const
{
    const std::string digits = version.size() == 4 ? version.substr(1, 1) + version.substr(3, 1) : version;
    return application + "_V" + digits + "_" + board;
}

bool DayRun::succeeded() const
{
    if (status)
        return *status == 0;
    const std::optional<RunOutcome> word = outcomeOfWord(outcome);
    return word && isSuccess(*word);
}

bool parseRecordTime(std::string_view text, long long& ms)
{
    // YYYY-MM-DDTHH:MM:SS.mmmZ
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':' || text[19] != '.' || text[23] != 'Z')
        return false;
    auto number = [&](std::size_t at, std::size_t length, int& value) {
        value = 0;
        for (std::size_t k = at; k < at + length; ++k) {
            if (text[k] < '0' || text[k] > '9')
                return false;
            value = value * 10 + (text[k] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second, milli;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour)
        || !number(14, 2, minute) || !number(17, 2, second) || !number(20, 3, milli))
        return false;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60)
        return false;
    const long long days = sys_days{date}.time_since_epoch().count();
    ms = ((days * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL + milli;
    return true;
}

// Counted in milliseconds, not through printUtcTime: a record may name any
// year up to 9999, far beyond what the system clock holds (in nanoseconds
// on Linux, to 2262).
std::string printLocalTime(long long utcMs, int offsetMinutes)
{
    using namespace std::chrono;
    const long long local = utcMs + offsetMinutes * 60000LL;
    const sys_days day{std::chrono::days{local >= 0 ? local / 86400000 : (local - 86399999) / 86400000}};
    const long long inDay = local - day.time_since_epoch().count() * 86400000LL;
    const year_month_day date{day};
    const int offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lld%c%02d:%02d",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), inDay / 3600000, inDay / 60000 % 60, inDay / 1000 % 60,
                  inDay % 1000, offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

int offsetOf(const DayRun& run)
{
    if (run.utcOffsetMinutes)
        return *run.utcOffsetMinutes;
    const long long seconds = run.utcMs >= 0 ? run.utcMs / 1000 : (run.utcMs - 999) / 1000;
    return localOffsetMinutes(seconds);
}

void DayRun::clear()
{
    // Emptied in place: the texts keep their room for the next record.
    for (std::string* text : {&time, &durevu, &host, &operatorName, &command, &outcome, &seconds, &interface,
                              &address, &newAddress, &location, &data, &file, &sha256, &typeCode, &qualification,
                              &leftIn, &signal, &station, &job})
        text->clear();
    utcMs = 0;
    utcOffsetMinutes.reset();
    status.reset();
    forced.reset();
    outputFailed.reset();
    before = {};
    after = {};
    plateRead.reset();
    labels.clear();
    update = DayUpdate{};
    link = {};
    repeats.reset();
    gaveUp.reset();
    message.clear();
    skippedFields.clear();
}

namespace {

// A field the report reads, beside time and outcome: how it is taken, and
// how it is emptied again when it holds a value of an unexpected kind (a
// later version may change a field's kind; the rest of its record still
// counts).
struct Field {
    std::string_view name;
    bool (*take)(std::string_view span, DayRun& run);
    void (*reset)(DayRun& run);
};

template <auto Member>
void resetOf(DayRun& run)
{
    run.*Member = {};
}

template <auto Member>
bool textOf(std::string_view span, DayRun& run)
{
    return takeText(span, run.*Member);
}

template <auto Member>
bool integerOf(std::string_view span, DayRun& run)
{
    return takeInteger(span, run.*Member);
}

template <auto Member>
bool boolOf(std::string_view span, DayRun& run)
{
    return takeBool(span, run.*Member);
}

template <auto Member>
bool plateOf(std::string_view span, DayRun& run)
{
    return takePlate(span, run.*Member);
}

template <auto Member>
constexpr Field text(std::string_view name)
{
    return {name, textOf<Member>, resetOf<Member>};
}

bool takeOffset(std::string_view span, DayRun& run)
{
    std::string text;
    int minutes = 0;
    if (!takeText(span, text))
        return false;
    if (text.empty())
        return true;
    if (!parseOffset(text, minutes))
        return false;
    run.utcOffsetMinutes = minutes;
    return true;
}

bool takeSeconds(std::string_view span, DayRun& run)
{
    Json value;
    if (!parseValue(span, value) || !(value.is_number() || value.is_null()))
        return false;
    if (value.is_number())
        run.seconds = std::string(span);
    return true;
}

bool takeLinkOf(std::string_view span, DayRun& run)
{
    return takeLink(span, run.link);
}

bool takeFirmwareOf(std::string_view span, DayRun& run)
{
    return takeFirmware(span, run.typeCode);
}

bool takeUpdateOf(std::string_view span, DayRun& run)
{
    return takeUpdate(span, run.update);
}

const Field Fields[] = {
    {F::UtcOffset, takeOffset, resetOf<&DayRun::utcOffsetMinutes>},
    text<&DayRun::durevu>(F::Durevu),
    text<&DayRun::host>(F::Host),
    text<&DayRun::command>(F::Command),
    {F::Status, integerOf<&DayRun::status>, resetOf<&DayRun::status>},
    {F::Seconds, takeSeconds, resetOf<&DayRun::seconds>},
    text<&DayRun::interface>(F::Interface),
    text<&DayRun::address>(F::Address),
    text<&DayRun::newAddress>(F::NewAddress),
    text<&DayRun::location>(F::Location),
    text<&DayRun::data>(F::Data),
    text<&DayRun::operatorName>(F::Operator),
    text<&DayRun::station>(F::Station),
    text<&DayRun::job>(F::Job),
    {F::Update, takeUpdateOf, resetOf<&DayRun::update>},
    text<&DayRun::file>(F::File),
    text<&DayRun::sha256>(F::Sha256),
    text<&DayRun::qualification>(F::Qualification),
    text<&DayRun::leftIn>(F::LeftIn),
    text<&DayRun::signal>(F::Signal),
    {F::Forced, boolOf<&DayRun::forced>, resetOf<&DayRun::forced>},
    {F::OutputFailed, boolOf<&DayRun::outputFailed>, resetOf<&DayRun::outputFailed>},
    {F::Firmware, takeFirmwareOf, resetOf<&DayRun::typeCode>},
    {F::DeviceBefore, plateOf<&DayRun::before>, resetOf<&DayRun::before>},
    {F::DeviceAfter, plateOf<&DayRun::after>, resetOf<&DayRun::after>},
    {F::Link, takeLinkOf, resetOf<&DayRun::link>},
    {F::Repeats, integerOf<&DayRun::repeats>, resetOf<&DayRun::repeats>},
    {F::GaveUp, integerOf<&DayRun::gaveUp>, resetOf<&DayRun::gaveUp>},
};

// One member of the record into run; output and devices are read once the
// command and outcome are known.
void takeMember(std::string_view key, std::string_view span, DayRun& run, Spans& spans)
{
    if (key == F::Output) {
        spans.output = span;
        return;
    }
    if (key == F::Devices) {
        spans.devices = span;
        return;
    }
    for (const Field& field : Fields) {
        if (field.name != key)
            continue;
        if (!field.take(span, run)) {
            field.reset(run);
            run.skippedFields.emplace_back(key);
        }
        return;
    }
}

// The devices a scan or a typeplate run met, with their labels; the plate
// that a typeplate run read, or that a device showed once started into its
// application or its loader, is its one device.
bool takeDevicesMet(std::string_view span, DayRun& run)
{
    std::size_t count = 0;
    std::string_view first;
    const bool read = forEachElement(span, [&](std::string_view device) {
        if (count++ == 0)
            first = device;
        std::string address, label;
        bool hasLabel = false;
        if (!forEachMember(device, [&](std::string_view key, std::string_view value) {
                if (key == F::Address)
                    return takeText(value, address);
                if (key == F::Label)
                    return hasLabel = takeText(value, label);
                return true;
            }))
            return false;
        if (!address.empty() && hasLabel)
            run.labels.emplace_back(std::move(address), std::move(label));
        return true;
    });
    DayPlate plate;
    const bool oneDevice = run.command == "typeplate" || run.command == "programloader" || run.command == "application";
    if (read && oneDevice && count == 1 && readPlate(first, plate))
        run.plateRead = plate;
    return read;
}

// The members read after the rest: what they mean depends on the command
// and the outcome. One of an unexpected kind is named, as any other.
void takeLateMembers(const Spans& spans, DayRun& run)
{
    if (!spans.output.empty() && !run.succeeded() && !takeMessage(spans.output, run.message)) {
        run.message.clear();
        run.skippedFields.emplace_back(F::Output);
    }
    if (!spans.devices.empty()
        && (run.command == "typeplate" || run.command == "scan" || run.command == "programloader"
            || run.command == "application")
        && !takeDevicesMet(spans.devices, run)) {
        run.labels.clear();
        run.plateRead.reset();
        run.skippedFields.emplace_back(F::Devices);
    }
}

}  // namespace

bool readDayRun(std::string_view line, DayRun& run, RecordDepth depth)
{
    run.clear();
    Spans spans;
    bool hasTime = false;
    bool hasOutcome = false;
    const bool whole = forEachMember(line, [&](std::string_view key, std::string_view span) {
        if (key == F::Time)
            return hasTime = takeText(span, run.time) && parseRecordTime(run.time, run.utcMs);
        if (key == F::Outcome)
            return hasOutcome = takeText(span, run.outcome) && !run.outcome.empty();
        // With RecordDepth::Time only when the run began, and that it is a
        // record.
        if (depth == RecordDepth::All)
            takeMember(key, span, run, spans);
        return true;
    });
    if (!whole || !hasTime || !hasOutcome)
        return false;
    if (depth == RecordDepth::All)
        takeLateMembers(spans, run);
    return true;
}

bool RecordLines::open(const std::string& path)
{
    buffer.clear();
    begin = 0;
    bufferOffset = 0;
    lineNumber = 0;
    atEnd = false;
    readFailed = false;
    return input.open(path);
}

bool RecordLines::fill()
{
    // Keep the unread tail, then read behind it.
    if (begin > 0) {
        buffer.erase(0, begin);
        bufferOffset += begin;
        begin = 0;
    }
    constexpr std::size_t Piece = 1 << 20;
    const std::size_t had = buffer.size();
    buffer.resize(had + Piece);
    const long long got = input.read(buffer.data() + had, Piece);
    if (got < 0) {
        buffer.resize(had);
        readFailed = true;
        return false;
    }
    buffer.resize(had + static_cast<std::size_t>(got));
    if (got == 0)
        atEnd = true;
    return got > 0;
}

bool RecordLines::next(std::string_view& line, std::uint64_t& offset, std::size_t& number)
{
    tooLong = false;
    std::uint64_t lineOffset = bufferOffset + begin;
    std::size_t searchFrom = begin;
    // The line, or for one too long an empty view.
    auto give = [&](std::size_t lineEnd, std::size_t next) {
        tooLong = tooLong || lineEnd - begin > MaxLine;
        line = tooLong ? std::string_view() : std::string_view(buffer.data() + begin, lineEnd - begin);
        offset = lineOffset;
        number = ++lineNumber;
        begin = next;
        return true;
    };
    for (;;) {
        const void* found = std::memchr(buffer.data() + searchFrom, '\n', buffer.size() - searchFrom);
        if (found != nullptr) {
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
            return give(at, at + 1);
        }
        if (atEnd || readFailed) {
            if ((begin >= buffer.size() && !tooLong) || readFailed)
                return false;
            // A last line without its line end.
            return give(buffer.size(), buffer.size());
        }
        if (buffer.size() - begin > MaxLine) {
            // No record: what was read of it goes, the rest is passed over
            // up to its end, a piece at a time.
            tooLong = true;
            bufferOffset += buffer.size();
            buffer.clear();
            begin = 0;
        }
        const std::size_t searched = buffer.size() - begin;
        fill();
        searchFrom = begin + searched;
    }
}

bool RecordLines::lineAt(std::uint64_t offset, std::size_t length, std::string_view& line)
{
    // Lines are asked for in time order, which is nearly the order of the
    // file: a window read at once serves the lines that follow.
    if (offset < windowOffset || offset + length > windowOffset + window.size()) {
        constexpr std::size_t Piece = 1 << 20;
        window.resize(std::max(Piece, length));
        // The window may reach past the end of the file; the line may not.
        const long long got = input.readAt(offset, window.data(), window.size());
        window.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        windowOffset = offset;
        if (window.size() < length)
            return false;
    }
    line = std::string_view(window.data() + (offset - windowOffset), length);
    return true;
}
