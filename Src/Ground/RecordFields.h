// The names of the run record's fields, kept once: the writer
// (RunRecord/Record.cpp), the report's reader (Report/RecordReader.cpp) and
// the report's CSV header (Report/DayCsv.cpp) all take them from here. A
// name stands for itself wherever it appears ("address" at the top, in a
// device and in an update's plan alike); the table below says where each
// one stands, and a test holds it to the schema, Doc/durevu-report.schema.json.
#pragma once

#include <span>

namespace RecordField {

// The record itself: who ran what, when, and how it ended.
inline constexpr const char* Durevu = "durevu";
inline constexpr const char* Time = "time";
inline constexpr const char* UtcOffset = "utc_offset";
inline constexpr const char* Seconds = "seconds";
inline constexpr const char* Host = "host";
inline constexpr const char* Operator = "operator";
inline constexpr const char* Station = "station";
inline constexpr const char* Job = "job";
inline constexpr const char* Command = "command";
inline constexpr const char* Args = "args";
inline constexpr const char* Status = "status";
inline constexpr const char* Outcome = "outcome";
inline constexpr const char* Signal = "signal";
inline constexpr const char* OutputFailed = "output_failed";
inline constexpr const char* Output = "output";

// What the command found out.
inline constexpr const char* Interface = "interface";
inline constexpr const char* InterfacePort = "interface_port";
inline constexpr const char* Address = "address";
inline constexpr const char* NewAddress = "new_address";
inline constexpr const char* Gateway = "gateway";
inline constexpr const char* Devices = "devices";
inline constexpr const char* Location = "location";
inline constexpr const char* Count = "count";
inline constexpr const char* Format = "format";
inline constexpr const char* Data = "data";
inline constexpr const char* Value = "value";
inline constexpr const char* File = "file";
inline constexpr const char* Sha256 = "sha256";
inline constexpr const char* Firmware = "firmware";
inline constexpr const char* RenamedTo = "renamed_to";
inline constexpr const char* Ports = "ports";
inline constexpr const char* Link = "link";
inline constexpr const char* Update = "update";

// An upload, of the run or of one device of an update.
inline constexpr const char* DeviceBefore = "device_before";
inline constexpr const char* DeviceAfter = "device_after";
inline constexpr const char* Qualification = "qualification";
inline constexpr const char* Forced = "forced";
inline constexpr const char* Segments = "segments";
inline constexpr const char* Bytes = "bytes";
inline constexpr const char* Repeats = "repeats";
inline constexpr const char* GaveUp = "gave_up";
inline constexpr const char* LeftIn = "left_in";

// A plate, and a device met (its address, plate and label).
inline constexpr const char* Application = "application";
inline constexpr const char* Version = "version";
inline constexpr const char* Board = "board";
inline constexpr const char* ProgramLoader = "program_loader";
inline constexpr const char* Label = "label";

// The firmware: its plate, type code and where its bytes lie.
inline constexpr const char* TypeCode = "type_code";
inline constexpr const char* Size = "size";
inline constexpr const char* Coverage = "coverage";
inline constexpr const char* First = "first";
inline constexpr const char* Last = "last";

// The link's counters.
inline constexpr const char* Exchanges = "exchanges";
inline constexpr const char* Timeouts = "timeouts";
inline constexpr const char* ReadAgain = "read_again";
inline constexpr const char* Reopens = "reopens";
inline constexpr const char* PurgedBytes = "purged_bytes";
inline constexpr const char* Stray = "stray";
inline constexpr const char* LateReplyMs = "late_reply_ms";
inline constexpr const char* SlowestReplyMs = "slowest_reply_ms";

// A port the ports command listed.
inline constexpr const char* Name = "name";
inline constexpr const char* Usb = "usb";
inline constexpr const char* Serial = "serial";
inline constexpr const char* Manufacturer = "manufacturer";
inline constexpr const char* Product = "product";
inline constexpr const char* InUse = "in_use";

// update: its files, its plan and its uploads.
inline constexpr const char* Source = "source";
inline constexpr const char* Go = "go";
inline constexpr const char* Files = "files";
inline constexpr const char* Plan = "plan";
inline constexpr const char* Planned = "planned";
inline constexpr const char* Updated = "updated";
inline constexpr const char* Failed = "failed";
inline constexpr const char* NotAttempted = "not_attempted";
inline constexpr const char* Plate = "plate";
inline constexpr const char* LeftOut = "left_out";
inline constexpr const char* Action = "action";

// A text from outside whose bytes are no valid UTF-8 has them in hex beside
// it, under its name with this behind ("host_hex").
inline constexpr const char* HexSuffix = "_hex";

}  // namespace RecordField

// The objects a field stands in: the record, and the objects within it.
enum class RecordObject {
    Record,
    Firmware,
    Link,
    Plate,
    Device,
    Port,
    Update,
    UpdateFile,
    UpdateStep,
    UpdateDevice,
};

struct RecordFieldEntry {
    RecordObject object;
    const char* name;
    bool withHex;  // a text from outside: name_hex may stand beside it
};

// Every field of every object once.
std::span<const RecordFieldEntry> recordFieldTable();
