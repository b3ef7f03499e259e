// Reading the run records back: a record file line by line, and one line
// into the facts of its run that `durevu report` shows. A record of another
// durevu version is read for what it has: only `time` and `outcome` must be
// there, every other field may be missing.
#pragma once

#include "Report/DayFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A device's plate as the record writes it.
struct DayPlate {
    std::string application;
    std::string version;
    std::string board;
    bool programLoader = false;

    // "A90170 V1.1 B90060", with " (Program loader)" for a loader's plate,
    // as durevu prints a device.
    std::string text() const;
    // "A90170_V11_B90060", the type code of a firmware with this plate.
    std::string typeCode() const;
};

// A plate field: not in the record, null (asked and no answer), or a plate.
struct DayPlateField {
    enum class State { Absent, Null, Present } state = State::Absent;
    DayPlate plate;
};

// The link's figures; each absent when the record does not carry it.
struct DayLink {
    bool present = false;
    std::optional<long long> exchanges, timeouts, readAgain, reopens, purgedBytes, stray, lateReplyMs,
        slowestReplyMs;
};

// One planned upload of an update run, as the record tells it.
struct DayUpdateDevice {
    std::string address;
    std::string file;
    std::string sha256;
    std::string typeCode;  // of the file's plate, when the record names it
    std::string outcome;   // the upload's word, or "not-attempted"
    std::string leftIn;
    DayPlateField before;
    DayPlateField after;
    std::optional<long long> repeats;
    std::optional<long long> gaveUp;
};

// What an update run planned and did.
struct DayUpdate {
    bool present = false;
    bool go = false;
    long long planned = 0;
    long long updated = 0;
    std::vector<std::string> failed;
    std::vector<std::string> notAttempted;
    std::vector<DayUpdateDevice> devices;
};

struct DayRun {
    std::string time;        // as recorded: UTC, ISO 8601
    long long utcMs = 0;     // the same, in milliseconds since 1970
    std::optional<int> utcOffsetMinutes;  // the run's own offset, when recorded
    std::string durevu;
    std::string host;
    std::string operatorName;  // "operator", who ran it, where recorded
    std::string command;
    std::string outcome;
    std::optional<long long> status;
    std::string seconds;     // as recorded (a JSON number), empty when absent
    std::string interface;
    std::string address;
    std::string newAddress;
    std::string location;    // a read or write's service location, "FFFF00"
    std::string data;        // the bytes a write sent, in hex
    std::string file;
    std::string sha256;
    std::string typeCode;    // the firmware's
    std::string qualification;
    std::string leftIn;
    std::string signal;
    std::optional<bool> forced;
    std::optional<bool> outputFailed;
    DayPlateField before;
    DayPlateField after;
    std::optional<DayPlate> plateRead;  // what a typeplate run read, or a started device showed
    // The labels of the devices a scan or a typeplate run met: address, label.
    std::vector<std::pair<std::string, std::string>> labels;
    DayLink link;
    std::optional<long long> repeats;
    std::optional<long long> gaveUp;
    // Only for a run that did not succeed: the lines that say why, progress
    // lines left out but the one that gave up.
    std::vector<std::string> message;
    // Where and for which job, as the record names them (who ran it:
    // operatorName above).
    std::string station;
    std::string job;
    DayUpdate update;
    // Known fields that held a value of an unexpected kind and were left
    // out, in the order met.
    std::vector<std::string> skippedFields;

    bool succeeded() const;
    // Back to no facts at all.
    void clear();
};

// How much of a record to read: all the report shows, or only its time
// (and that the line is one JSON object with a time and an outcome).
enum class RecordDepth { All, Time };

// The line as a record; false when it is none (not JSON, not one object, no
// time in the record's form, no outcome; with RecordDepth::Time the fields
// besides time and outcome are only checked for being JSON). Another field
// the report uses, of an unexpected kind, is left out and named in
// skippedFields.
bool readDayRun(std::string_view line, DayRun& run, RecordDepth depth = RecordDepth::All);

// The UTC time of a record ("2026-12-17T16:34:11.185Z") in milliseconds
// since 1970; false when it is not in that form.
bool parseRecordTime(std::string_view text, long long& ms);

// Local time with its offset, "2026-12-17T17:34:11.185+01:00".
std::string printLocalTime(long long utcMs, int offsetMinutes);
// The run's own offset, or this machine's for that instant.
int offsetOf(const DayRun& run);

// The lines of a record file, one after the other, with where each begins
// and its number.
class RecordLines {
public:
    // False when the file cannot be opened for reading.
    bool open(const std::string& path);
    // The next line without its line end, false at the end or when reading
    // failed (failed() tells which). The view lasts until the next call.
    bool next(std::string_view& line, std::uint64_t& offset, std::size_t& number);
    // A line longer than this is no record: it is passed over without being
    // held whole, and next gives it as an empty view with overlong() true.
    static constexpr std::size_t MaxLine = 16 * 1024 * 1024;
    bool overlong() const { return tooLong; }
    bool failed() const { return readFailed; }
    const FileIdentity& identity() const { return input.identity(); }
    // The line of the given place and length, read again; the view lasts
    // until the next call. Reading on from there (next) is not possible
    // after it.
    bool lineAt(std::uint64_t offset, std::size_t length, std::string_view& line);

private:
    bool fill();

    DayInput input;
    std::string buffer;
    std::size_t begin = 0;  // first unread byte in buffer
    std::uint64_t bufferOffset = 0;  // the file offset of buffer[0]
    std::size_t lineNumber = 0;
    bool atEnd = false;
    bool readFailed = false;
    bool tooLong = false;  // the line that next gave last
    std::string window;
    std::uint64_t windowOffset = 0;
};
