// A record line is read by the JSON library, event by event: a handler of
// our own keeps the fields the report uses, at the depths it uses them, and
// lets the rest pass without building values. What the report never shows
// (the printed lines of a run that succeeded, the arguments, the devices of
// an upload) is still read and checked by the library, but costs no
// allocation: building whole values of a year's records takes most of the
// time, and shows nothing.
#include "Report/RecordReader.h"

#include "Report/LocalOffset.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

using Json = nlohmann::json;

namespace {

// Deeper nesting than any record has is no record: a value may lie in at
// most this many open objects and arrays.
constexpr std::size_t MaxDepth = 32;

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

// One value as the library hands it over.
struct Value {
    enum class Kind { Null, Bool, Signed, Unsigned, Float, String } kind = Kind::Null;
    bool flag = false;
    long long signedNumber = 0;
    unsigned long long unsignedNumber = 0;
    std::string_view text;  // a string's text, or a fraction as it is written
};

// A text field: a string, or null for none (which keeps what was there).
bool takeText(const Value& value, std::string& text)
{
    if (value.kind == Value::Kind::String)
        text.assign(value.text);
    return value.kind == Value::Kind::String || value.kind == Value::Kind::Null;
}

bool takeInteger(const Value& value, std::optional<long long>& number)
{
    switch (value.kind) {
    case Value::Kind::Null:
        return true;
    case Value::Kind::Signed:
        number = value.signedNumber;
        return true;
    case Value::Kind::Unsigned:
        number = static_cast<long long>(value.unsignedNumber);
        return true;
    default:
        return false;
    }
}

bool takeBool(const Value& value, std::optional<bool>& flag)
{
    if (value.kind == Value::Kind::Bool)
        flag = value.flag;
    return value.kind == Value::Kind::Bool || value.kind == Value::Kind::Null;
}

// Most keys differ from a candidate in their length or first byte: told
// apart before the bytes are compared.
bool sameKey(std::string_view candidate, std::string_view key)
{
    return candidate.size() == key.size() && candidate.front() == key.front() && candidate == key;
}

// What a member of the record itself is to the report.
enum class Field { Other, Time, Outcome, Offset, Text, Integer, Bool, Seconds, Firmware, Before, After, Link, Output, Devices };

struct TopField {
    std::string_view key;
    Field field;
    std::string DayRun::*text;
    std::optional<long long> DayRun::*integer;
    std::optional<bool> DayRun::*flag;
};

constexpr TopField plain(std::string_view key, Field field)
{
    return {key, field, nullptr, nullptr, nullptr};
}
constexpr TopField textField(std::string_view key, std::string DayRun::*member)
{
    return {key, Field::Text, member, nullptr, nullptr};
}
constexpr TopField integerField(std::string_view key, std::optional<long long> DayRun::*member)
{
    return {key, Field::Integer, nullptr, member, nullptr};
}
constexpr TopField boolField(std::string_view key, std::optional<bool> DayRun::*member)
{
    return {key, Field::Bool, nullptr, nullptr, member};
}

constexpr TopField TimeField = plain("time", Field::Time);
constexpr TopField OutcomeField = plain("outcome", Field::Outcome);
constexpr TopField OtherField = plain("", Field::Other);

// In the order of a record as durevu writes it, so that most look-ups end
// early.
constexpr std::array TopFields = {
    textField("durevu", &DayRun::durevu),
    TimeField,
    plain("utc_offset", Field::Offset),
    plain("seconds", Field::Seconds),
    textField("host", &DayRun::host),
    textField("command", &DayRun::command),
    integerField("status", &DayRun::status),
    OutcomeField,
    plain("output", Field::Output),
    textField("interface", &DayRun::interface),
    textField("address", &DayRun::address),
    textField("new_address", &DayRun::newAddress),
    textField("file", &DayRun::file),
    textField("sha256", &DayRun::sha256),
    plain("firmware", Field::Firmware),
    plain("device_before", Field::Before),
    plain("device_after", Field::After),
    textField("qualification", &DayRun::qualification),
    boolField("forced", &DayRun::forced),
    integerField("repeats", &DayRun::repeats),
    integerField("gave_up", &DayRun::gaveUp),
    textField("left_in", &DayRun::leftIn),
    textField("signal", &DayRun::signal),
    boolField("output_failed", &DayRun::outputFailed),
    plain("devices", Field::Devices),
    plain("link", Field::Link),
};

struct LinkField {
    std::string_view key;
    std::optional<long long> DayLink::*member;
};

constexpr std::array LinkFields = {
    LinkField{"exchanges", &DayLink::exchanges},     LinkField{"timeouts", &DayLink::timeouts},
    LinkField{"read_again", &DayLink::readAgain},    LinkField{"reopens", &DayLink::reopens},
    LinkField{"purged_bytes", &DayLink::purgedBytes}, LinkField{"stray", &DayLink::stray},
    LinkField{"late_reply_ms", &DayLink::lateReplyMs}, LinkField{"slowest_reply_ms", &DayLink::slowestReplyMs},
};

// A member of a plate, a device or the firmware.
enum class Member { Other, Application, Version, Board, ProgramLoader, Address, Label, TypeCode };

Member memberOf(std::string_view key)
{
    if (key == "application")
        return Member::Application;
    if (key == "version")
        return Member::Version;
    if (key == "board")
        return Member::Board;
    if (key == "program_loader")
        return Member::ProgramLoader;
    if (key == "address")
        return Member::Address;
    if (key == "label")
        return Member::Label;
    if (key == "type_code")
        return Member::TypeCode;
    return Member::Other;
}

bool isPlateMember(Member member)
{
    return member == Member::Application || member == Member::Version || member == Member::Board
           || member == Member::ProgramLoader;
}

// A plate being read: application, version and board must be texts, the
// program loader a flag or null.
struct PlateReading {
    DayPlate plate;
    bool application = false, version = false, board = false;
    bool refused = false;

    void reset()
    {
        plate.application.clear();
        plate.version.clear();
        plate.board.clear();
        plate.programLoader = false;
        application = version = board = refused = false;
    }

    // False when the value does not fit the member.
    bool take(Member member, const Value& value)
    {
        bool fits = true;
        switch (member) {
        case Member::Application:
            fits = application = value.kind == Value::Kind::String && takeText(value, plate.application);
            break;
        case Member::Version:
            fits = version = value.kind == Value::Kind::String && takeText(value, plate.version);
            break;
        case Member::Board:
            fits = board = value.kind == Value::Kind::String && takeText(value, plate.board);
            break;
        case Member::ProgramLoader:
            if (value.kind == Value::Kind::Bool)
                plate.programLoader = value.flag;
            fits = value.kind == Value::Kind::Bool || value.kind == Value::Kind::Null;
            break;
        default:
            break;
        }
        refused = refused || !fits;
        return fits;
    }

    bool complete() const { return !refused && application && version && board; }
};

// Takes the library's events for one line into a DayRun. A handler that
// returns false stops the library: the line is no record. The printed
// lines and the devices are checked only where the report shows them (a
// failed run's lines, a scan's or type plate's devices), and that is known
// only at the end of the line, so their faults are noted and judged there.
class RecordHandler {
public:
    RecordHandler(DayRun& run, RecordDepth depth) : run(run), depth(depth) {}

    bool null() { return scalar(Value{}); }
    bool boolean(bool flag)
    {
        Value value;
        value.kind = Value::Kind::Bool;
        value.flag = flag;
        return scalar(value);
    }
    bool number_integer(Json::number_integer_t number)
    {
        Value value;
        value.kind = Value::Kind::Signed;
        value.signedNumber = number;
        return scalar(value);
    }
    bool number_unsigned(Json::number_unsigned_t number)
    {
        Value value;
        value.kind = Value::Kind::Unsigned;
        value.unsignedNumber = number;
        return scalar(value);
    }
    bool number_float(Json::number_float_t, const Json::string_t& written)
    {
        Value value;
        value.kind = Value::Kind::Float;
        value.text = written;
        return scalar(value);
    }
    bool string(Json::string_t& text)
    {
        Value value;
        value.kind = Value::Kind::String;
        value.text = text;
        return scalar(value);
    }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return openContainer(true); }
    bool start_array(std::size_t) { return openContainer(false); }
    bool end_object() { return closeContainer(); }
    bool end_array() { return closeContainer(); }
    bool key(Json::string_t& text);
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

    // After the library has read the line: false when it is no record.
    bool finish();
    // True when the handler stopped the library because it had all it
    // wanted: the time and the outcome, when only they are asked for.
    bool stoppedEarly() const { return depth == RecordDepth::Time && hasTime && hasOutcome; }

private:
    // Where the library is in the record.
    enum class Place { Top, Firmware, Plate, Link, Output, Devices, Device, Skip };

    // A record's time and outcome come before its long members; a read of
    // the time alone stops there, and the full read that follows finds any
    // fault behind them.
    bool timeEnough() const { return stoppedEarly(); }
    bool scalar(const Value& value);
    bool topValue(const Value& value);
    bool deviceValue(const Value& value);
    void outputLine(const Value& value);
    bool openContainer(bool object);
    bool openIn(Place parent, bool object, Place& next);
    bool closeContainer();

    DayRun& run;
    const RecordDepth depth;
    std::array<Place, MaxDepth + 1> places{};
    std::size_t open = 0;  // places[0 .. open) are the open objects and arrays

    const TopField* field = &OtherField;  // the record's member being read
    std::optional<long long> DayLink::*linkMember = nullptr;
    Member member = Member::Other;  // of a plate, device or the firmware
    bool hasTime = false;
    bool hasOutcome = false;

    DayPlateField* plateField = nullptr;
    PlateReading plate;

    bool outputFaulty = false;

    bool devicesFaulty = false;
    std::size_t deviceCount = 0;
    std::string deviceAddress;
    std::string deviceLabel;
    bool deviceHasLabel = false;
    PlateReading firstDevice;
};

bool RecordHandler::key(Json::string_t& text)
{
    switch (places[open - 1]) {
    case Place::Top: {
        field = &OtherField;
        if (depth == RecordDepth::Time) {
            if (text == TimeField.key)
                field = &TimeField;
            else if (text == OutcomeField.key)
                field = &OutcomeField;
            return true;
        }
        for (const TopField& candidate : TopFields)
            if (sameKey(candidate.key, text)) {
                field = &candidate;
                break;
            }
        // A member given twice counts as it is given last.
        if (field->field == Field::Output) {
            outputFaulty = false;
            run.message.clear();
        } else if (field->field == Field::Devices) {
            devicesFaulty = false;
            deviceCount = 0;
            run.labels.clear();
        }
        return true;
    }
    case Place::Link:
        linkMember = nullptr;
        for (const LinkField& candidate : LinkFields)
            if (sameKey(candidate.key, text)) {
                linkMember = candidate.member;
                break;
            }
        return true;
    case Place::Firmware:
    case Place::Plate:
    case Place::Device:
        member = memberOf(text);
        return true;
    default:
        return true;
    }
}

bool RecordHandler::scalar(const Value& value)
{
    if (open == 0 || open > MaxDepth)
        return false;
    switch (places[open - 1]) {
    case Place::Top:
        return topValue(value);
    case Place::Firmware:
        return member != Member::TypeCode || takeText(value, run.typeCode);
    case Place::Plate:
        return plate.take(member, value);
    case Place::Link:
        return linkMember == nullptr || takeInteger(value, run.link.*linkMember);
    case Place::Output:
        outputLine(value);
        return true;
    case Place::Devices:
        // A device that is no object.
        devicesFaulty = true;
        return true;
    case Place::Device:
        return deviceValue(value);
    case Place::Skip:
        return true;
    }
    return false;
}

bool RecordHandler::topValue(const Value& value)
{
    switch (field->field) {
    case Field::Other:
        return true;
    case Field::Time:
        hasTime = takeText(value, run.time) && parseRecordTime(run.time, run.utcMs);
        return hasTime && !timeEnough();
    case Field::Outcome:
        hasOutcome = takeText(value, run.outcome) && !run.outcome.empty();
        return hasOutcome && !timeEnough();
    case Field::Offset: {
        std::string text;
        if (!takeText(value, text))
            return false;
        if (text.empty())
            return true;
        int minutes = 0;
        if (!parseOffset(text, minutes))
            return false;
        run.utcOffsetMinutes = minutes;
        return true;
    }
    case Field::Text:
        return takeText(value, run.*(field->text));
    case Field::Integer:
        return takeInteger(value, run.*(field->integer));
    case Field::Bool:
        return takeBool(value, run.*(field->flag));
    case Field::Seconds:
        // Kept as written; the library hands over a fraction's text, an
        // integer's is its value's (a negative zero is the one integer that
        // comes as a signed 0).
        switch (value.kind) {
        case Value::Kind::Null:
            return true;
        case Value::Kind::Float:
            run.seconds.assign(value.text);
            return true;
        case Value::Kind::Signed:
            run.seconds = value.signedNumber == 0 ? "-0" : std::to_string(value.signedNumber);
            return true;
        case Value::Kind::Unsigned:
            run.seconds = std::to_string(value.unsignedNumber);
            return true;
        default:
            return false;
        }
    case Field::Firmware:
        return value.kind == Value::Kind::Null;
    case Field::Before:
    case Field::After:
        if (value.kind != Value::Kind::Null)
            return false;
        (field->field == Field::Before ? run.before : run.after).state = DayPlateField::State::Null;
        return true;
    case Field::Link:
        return false;
    case Field::Output:
        outputFaulty = true;
        return true;
    case Field::Devices:
        devicesFaulty = true;
        return true;
    }
    return false;
}

bool RecordHandler::deviceValue(const Value& value)
{
    switch (member) {
    case Member::Address:
        devicesFaulty = devicesFaulty || !takeText(value, deviceAddress);
        break;
    case Member::Label:
        deviceHasLabel = takeText(value, deviceLabel);
        devicesFaulty = devicesFaulty || !deviceHasLabel;
        break;
    default:
        // A plate that does not read is no plate read, and no fault.
        if (deviceCount == 1)
            firstDevice.take(member, value);
        break;
    }
    return true;
}

// The lines of a failed run that say why; the upload's progress lines say
// only how far it came. The last two lines carry the reason and the verdict
// ("... destined for different board." then "Upload denied.").
void RecordHandler::outputLine(const Value& value)
{
    if (value.kind == Value::Kind::Null)
        return;
    if (value.kind != Value::Kind::String) {
        outputFaulty = true;
        return;
    }
    if (value.text.empty() || value.text.substr(0, 6) == "Write ")
        return;
    std::vector<std::string>& lines = run.message;
    if (lines.size() < 2) {
        lines.emplace_back(value.text);
        return;
    }
    std::swap(lines[0], lines[1]);
    lines[1].assign(value.text);
}

bool RecordHandler::openContainer(bool object)
{
    if (open > MaxDepth)
        return false;
    Place next = Place::Skip;
    if (open == 0) {
        // The line is one object.
        if (!object)
            return false;
        next = Place::Top;
    } else if (!openIn(places[open - 1], object, next))
        return false;
    places[open++] = next;
    return true;
}

// Which place an object or array opens in the given one; false when it may
// not be there.
bool RecordHandler::openIn(Place parent, bool object, Place& next)
{
    switch (parent) {
    case Place::Top:
        switch (field->field) {
        case Field::Other:
            return true;
        case Field::Firmware:
            next = Place::Firmware;
            member = Member::Other;
            return object;
        case Field::Before:
        case Field::After:
            plateField = field->field == Field::Before ? &run.before : &run.after;
            plate.reset();
            next = Place::Plate;
            member = Member::Other;
            return object;
        case Field::Link:
            run.link.present = true;
            next = Place::Link;
            linkMember = nullptr;
            return object;
        case Field::Output:
            if (object)
                outputFaulty = true;
            else
                next = Place::Output;
            return true;
        case Field::Devices:
            if (object)
                devicesFaulty = true;
            else
                next = Place::Devices;
            return true;
        default:
            // A text, number or flag.
            return false;
        }
    case Place::Firmware:
        return member != Member::TypeCode;
    case Place::Plate:
        return !isPlateMember(member);
    case Place::Link:
        return linkMember == nullptr;
    case Place::Output:
        outputFaulty = true;
        return true;
    case Place::Devices:
        if (!object) {
            devicesFaulty = true;
            return true;
        }
        ++deviceCount;
        deviceAddress.clear();
        deviceLabel.clear();
        deviceHasLabel = false;
        if (deviceCount == 1)
            firstDevice.reset();
        next = Place::Device;
        member = Member::Other;
        return true;
    case Place::Device:
        if (member == Member::Address || member == Member::Label)
            devicesFaulty = true;
        else if (deviceCount == 1 && isPlateMember(member))
            firstDevice.refused = true;
        return true;
    case Place::Skip:
        return true;
    }
    return false;
}

bool RecordHandler::closeContainer()
{
    const Place place = places[--open];
    if (place == Place::Plate) {
        if (!plate.complete())
            return false;
        plateField->plate = plate.plate;
        plateField->state = DayPlateField::State::Present;
    } else if (place == Place::Device) {
        if (!deviceAddress.empty() && deviceHasLabel)
            run.labels.emplace_back(deviceAddress, deviceLabel);
    }
    return true;
}

bool RecordHandler::finish()
{
    if (!hasTime || !hasOutcome)
        return false;
    if (depth == RecordDepth::Time)
        return true;
    if (run.succeeded())
        run.message.clear();
    else if (outputFaulty)
        return false;
    // The devices a scan or a typeplate run met, with their labels; the
    // plate a typeplate run read is its one device.
    if (run.command == "typeplate" || run.command == "scan") {
        if (devicesFaulty)
            return false;
        if (run.command == "typeplate" && deviceCount == 1 && firstDevice.complete())
            run.plateRead = firstDevice.plate;
    } else
        run.labels.clear();
    return true;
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
    return status ? *status == 0 : outcome == "ok" || outcome == "programmed" || outcome == "up-to-date"
                                       || outcome == "forced";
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
    for (std::string* text : {&time, &durevu, &host, &command, &outcome, &seconds, &interface, &address, &newAddress,
                              &file, &sha256, &typeCode, &qualification, &leftIn, &signal})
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
    link = {};
    repeats.reset();
    gaveUp.reset();
    message.clear();
}

bool readDayRun(std::string_view line, DayRun& run, RecordDepth depth)
{
    run.clear();
    // The library passes over a byte-order mark at the start of its input;
    // a line that begins with one is no record line.
    if (!line.empty() && line.front() == '\xEF')
        return false;
    RecordHandler handler(run, depth);
    const bool read = Json::sax_parse(line.data(), line.data() + line.size(), &handler);
    return (read || handler.stoppedEarly()) && handler.finish();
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
    std::size_t searchFrom = begin;
    for (;;) {
        const void* found = std::memchr(buffer.data() + searchFrom, '\n', buffer.size() - searchFrom);
        if (found != nullptr) {
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
            line = std::string_view(buffer.data() + begin, at - begin);
            offset = bufferOffset + begin;
            number = ++lineNumber;
            begin = at + 1;
            return true;
        }
        if (atEnd || readFailed) {
            if (begin >= buffer.size() || readFailed)
                return false;
            // A last line without its line end.
            line = std::string_view(buffer.data() + begin, buffer.size() - begin);
            offset = bufferOffset + begin;
            number = ++lineNumber;
            begin = buffer.size();
            return true;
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
