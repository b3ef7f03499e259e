// Built with nlohmann::ordered_json, so that the fields keep the order in
// which the manual lists them. Every text that came from outside (the
// command line, a device, a file name) goes through putText: JSON needs
// valid UTF-8, and a technician needs the exact bytes.
#include "RunRecord/Record.h"

#include "Ground/Characters.h"
#include "Ground/RecordFields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

using Json = nlohmann::ordered_json;
namespace F = RecordField;

namespace {

std::string hexOf(const std::string& bytes)
{
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        hex.push_back(HexDigits[byte >> 4]);
        hex.push_back(HexDigits[byte & 0xF]);
    }
    return hex;
}

std::string hexOf(const ByteVector& bytes)
{
    return hexOf(std::string(bytes.begin(), bytes.end()));
}

// name: the text; name_hex beside it with the exact bytes when they are no
// valid UTF-8.
void putText(Json& object, const std::string& name, const std::string& bytes)
{
    bool valid = true;
    object[name] = repairedUtf8(bytes, valid);
    if (!valid)
        object[name + F::HexSuffix] = hexOf(bytes);
}

// The same for a list: name_hex holds the bytes of each text that is no
// valid UTF-8 and null for the others.
void putTexts(Json& object, const std::string& name, const std::vector<std::string>& texts)
{
    Json list = Json::array();
    Json hexList = Json::array();
    bool anyInvalid = false;
    for (const std::string& text : texts) {
        bool valid = true;
        list.push_back(repairedUtf8(text, valid));
        hexList.push_back(valid ? Json(nullptr) : Json(hexOf(text)));
        anyInvalid = anyInvalid || !valid;
    }
    object[name] = std::move(list);
    if (anyInvalid)
        object[name + F::HexSuffix] = std::move(hexList);
}

void putPlateFields(Json& object, const PexTypePlate& plate)
{
    object[F::Application] = plate.applicationType().toString();
    object[F::Version] = plate.applicationVersion().toString();
    object[F::Board] = plate.boardType().toString();
    object[F::ProgramLoader] = plate.isProgramLoader();
}

// A plate, or null for a device that did not answer.
Json plateJson(const PexTypePlate& plate)
{
    if (!plate.isValid())
        return nullptr;
    Json object = Json::object();
    putPlateFields(object, plate);
    return object;
}

Json deviceJson(const PexDevice& device)
{
    Json object = Json::object();
    object[F::Address] = device.address().toString();
    if (!device.typePlate().isValid())
        return object;
    putPlateFields(object, device.typePlate());
    putText(object, F::Label, device.label());
    return object;
}

Json firmwareJson(const RunFacts::FirmwareFacts& firmware)
{
    Json object = Json::object();
    if (firmware.plate) {
        putPlateFields(object, *firmware.plate);
        object.erase(F::ProgramLoader);
        object[F::TypeCode] = firmware.typeCode;
    } else {
        object[F::Application] = nullptr;
        object[F::Version] = nullptr;
        object[F::Board] = nullptr;
        object[F::TypeCode] = nullptr;
    }
    const Coverage& coverage = firmware.coverage;
    const bool covered = coverage.first != PexInvalid;
    object[F::Segments] = firmware.segments;
    object[F::Size] = covered ? static_cast<long long>(coverage.last) - coverage.first + 1 : 0;
    object[F::Coverage] = covered ? coverage.bytes : 0;
    auto address = [](int value) {
        char buffer[12];
        std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(value));
        return std::string(buffer);
    };
    object[F::First] = covered ? Json(address(coverage.first)) : Json(nullptr);
    object[F::Last] = covered ? Json(address(coverage.last)) : Json(nullptr);
    return object;
}

const char* qualificationName(QualificationResult result)
{
    switch (result) {
    case QualificationResult::DeviceSilent:
        return "device-silent";
    case QualificationResult::EmptyFirmware:
        return "empty-firmware";
    case QualificationResult::AnonymousFirmware:
        return "anonymous-firmware";
    case QualificationResult::OtherBoard:
        return "other-board";
    case QualificationResult::DeviceInLoader:
        return "device-in-loader";
    case QualificationResult::OtherApplication:
        return "other-application";
    case QualificationResult::OlderVersion:
        return "older-version";
    case QualificationResult::NewerVersion:
        return "newer-version";
    case QualificationResult::SameVersion:
        return "same-version";
    }
    return "unknown";
}

// A port that the ports command listed; "gateway" only for a probe that
// asked: the device, null when nothing answered, "gone" for a port that
// vanished before it was asked.
Json portJson(const RunFacts::PortFacts& facts)
{
    const PortInfo& port = facts.port;
    Json object = Json::object();
    putText(object, F::Interface, port.interfaceName);
    putText(object, F::Name, port.name);
    if (const std::string usb = printUsbId(port); !usb.empty())
        object[F::Usb] = usb;
    if (port.serial)
        putText(object, F::Serial, *port.serial);
    if (port.manufacturer)
        putText(object, F::Manufacturer, *port.manufacturer);
    if (port.product)
        putText(object, F::Product, *port.product);
    object[F::InUse] = port.use == PortUse::InUse;
    switch (facts.probe) {
    case RunFacts::PortFacts::Probe::NotAsked:
        break;
    case RunFacts::PortFacts::Probe::Answered:
        object[F::Gateway] = deviceJson(facts.gateway);
        break;
    case RunFacts::PortFacts::Probe::NoAnswer:
        object[F::Gateway] = nullptr;
        break;
    case RunFacts::PortFacts::Probe::Gone:
        object[F::Gateway] = "gone";
        break;
    }
    return object;
}

// The upload facts that a run of upload and each device of an update
// share, under the same names.
void putUploadFields(Json& object, const RunFacts::UploadFacts& upload)
{
    object[F::DeviceBefore] = upload.deviceBefore ? plateJson(*upload.deviceBefore) : Json(nullptr);
    // Absent when the device was not asked; null when it did not answer.
    if (upload.deviceAfter)
        object[F::DeviceAfter] = plateJson(*upload.deviceAfter);
    object[F::Qualification] =
        upload.qualification ? Json(qualificationName(*upload.qualification)) : Json(nullptr);
    object[F::Forced] = upload.forced;
    object[F::Segments] = upload.segments;
    object[F::Bytes] = upload.bytes;
    object[F::Repeats] = upload.repeats;
    if (upload.gaveUp)
        object[F::GaveUp] = *upload.gaveUp;
}

// The files an update looked at, each with its digest and plate, or why it
// was left out.
Json updateFilesJson(const std::vector<RunFacts::UpdateFileFacts>& files)
{
    Json list = Json::array();
    for (const RunFacts::UpdateFileFacts& file : files) {
        Json entry = Json::object();
        putText(entry, F::File, file.path);
        entry[F::Sha256] = file.sha256.empty() ? Json(nullptr) : Json(file.sha256);
        if (file.plate)
            entry[F::Plate] = plateJson(*file.plate);
        if (!file.leftOut.empty())
            entry[F::LeftOut] = file.leftOut;
        list.push_back(std::move(entry));
    }
    return list;
}

// The plan: each device found, its plate and what was to be done with it.
Json updatePlanJson(const std::vector<RunFacts::UpdateStepFacts>& plan)
{
    Json list = Json::array();
    for (const RunFacts::UpdateStepFacts& step : plan) {
        Json entry = Json::object();
        entry[F::Address] = step.address.toString();
        entry[F::Plate] = plateJson(step.plate);
        entry[F::Action] = step.action;
        putTexts(entry, F::Files, step.files);
        list.push_back(std::move(entry));
    }
    return list;
}

// One planned device's upload and what became of it ("not-attempted" for
// one the run did not reach).
Json updateDeviceJson(const RunFacts::UpdateDeviceFacts& device)
{
    Json entry = Json::object();
    entry[F::Address] = device.address.toString();
    putText(entry, F::File, device.file);
    entry[F::Sha256] = device.sha256;
    if (!device.outcome) {
        entry[F::Outcome] = "not-attempted";
        return entry;
    }
    entry[F::Outcome] = outcomeWord(*device.outcome);
    putUploadFields(entry, device.upload);
    if (device.leftInLoader)
        entry[F::LeftIn] = "program-loader";
    return entry;
}

// update: the files it looked at, its plan, each planned upload, and the
// counts of the plan and of what became of it.
Json updateJson(const RunFacts::UpdateFacts& update)
{
    Json object = Json::object();
    putText(object, F::Source, update.source);
    object[F::Go] = update.go;
    object[F::Files] = updateFilesJson(update.files);
    object[F::Plan] = updatePlanJson(update.plan);
    Json devices = Json::array();
    std::size_t updated = 0;
    Json failed = Json::array();
    Json notAttempted = Json::array();
    for (const RunFacts::UpdateDeviceFacts& device : update.devices) {
        devices.push_back(updateDeviceJson(device));
        if (!device.outcome)
            notAttempted.push_back(device.address.toString());
        else if (isSuccess(*device.outcome))
            ++updated;
        else
            failed.push_back(device.address.toString());
    }
    object[F::Devices] = std::move(devices);
    // The uploads the plan holds, also when it was not carried out.
    std::size_t planned = 0;
    for (const RunFacts::UpdateStepFacts& step : update.plan)
        planned += step.action.rfind("upload", 0) == 0 ? 1 : 0;
    object[F::Planned] = planned;
    object[F::Updated] = updated;
    object[F::Failed] = std::move(failed);
    object[F::NotAttempted] = std::move(notAttempted);
    return object;
}

void putFacts(Json& record, const RunFacts::Facts& facts)
{
    if (facts.interface)
        putText(record, F::Interface, *facts.interface);
    if (facts.interfacePort)
        putText(record, F::InterfacePort, *facts.interfacePort);
    if (facts.address)
        record[F::Address] = facts.address->toString();
    if (facts.newAddress)
        record[F::NewAddress] = facts.newAddress->toString();
    if (facts.gateway)
        record[F::Gateway] = facts.gateway->isValid() ? deviceJson(*facts.gateway) : Json(nullptr);
    if (facts.location)
        record[F::Location] = facts.location->toString();
    if (facts.count)
        record[F::Count] = *facts.count;
    if (facts.format)
        record[F::Format] = *facts.format;
    if (facts.data)
        record[F::Data] = hexOf(*facts.data);
    if (facts.value)
        putText(record, F::Value, *facts.value);
    if (facts.file) {
        putText(record, F::File, *facts.file);
        record[F::Sha256] =
            facts.firmware && !facts.firmware->sha256.empty() ? Json(facts.firmware->sha256) : Json(nullptr);
    }
    if (facts.firmware)
        record[F::Firmware] = firmwareJson(*facts.firmware);
    if (facts.renamedTo)
        putText(record, F::RenamedTo, *facts.renamedTo);
    if (facts.ports) {
        Json ports = Json::array();
        for (const RunFacts::PortFacts& port : *facts.ports)
            ports.push_back(portJson(port));
        record[F::Ports] = std::move(ports);
    }
    if (facts.upload)
        putUploadFields(record, *facts.upload);
    if (facts.leftInLoader)
        record[F::LeftIn] = "program-loader";
    if (facts.update)
        record[F::Update] = updateJson(*facts.update);
}

// Who ran it, where and for which job, as the environment named them.
void putWho(Json& record, const RunSummary& run)
{
    if (run.operatorName)
        putText(record, F::Operator, *run.operatorName);
    if (run.station)
        putText(record, F::Station, *run.station);
    if (run.job)
        putText(record, F::Job, *run.job);
}

}  // namespace

std::string repairedUtf8(const std::string& bytes, bool& valid)
{
    static constexpr char Replacement[] = "\xEF\xBF\xBD";
    valid = true;
    // Nearly every text is plain ASCII: one quick look settles it.
    if (std::all_of(bytes.begin(), bytes.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; }))
        return bytes;
    std::string text;
    text.reserve(bytes.size());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        unsigned low = 0x80;  // bounds of the second byte, which rule out
        unsigned high = 0xBF; // overlong forms, surrogates and values above U+10FFFF
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        bool whole = length > 0 && i + length <= size;
        for (std::size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            whole = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
        }
        if (whole) {
            text.append(bytes, i, length);
            i += length;
        } else {
            text += Replacement;
            valid = false;
            ++i;
        }
    }
    return text;
}

std::string utcOffsetText(int minutes)
{
    const int size = minutes < 0 ? -minutes : minutes;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', size / 60 % 100, size % 60);
    return text;
}

std::string recordLine(const RunSummary& run, const RunFacts::Facts& facts, const RunLog::LinkCounters& counters)
{
    Json record = Json::object();
    record[F::Durevu] = run.version;
    record[F::Time] = run.startTime;
    record[F::UtcOffset] = utcOffsetText(run.utcOffsetMinutes);
    record[F::Seconds] = std::round(run.seconds * 1000.0) / 1000.0;
    putText(record, F::Host, run.host);
    putWho(record, run);
    putText(record, F::Command, run.command);
    putTexts(record, F::Args, run.args);
    record[F::Status] = run.status;
    record[F::Outcome] = outcomeWord(run.outcome);
    if (run.signal)
        record[F::Signal] = *run.signal;
    if (run.outputFailed)
        record[F::OutputFailed] = true;
    putTexts(record, F::Output, run.output);

    putFacts(record, facts);
    if (facts.interface) {
        record[F::Link] = {{F::Exchanges, counters.exchanges},     {F::Timeouts, counters.timeouts},
                           {F::ReadAgain, counters.readAgain},     {F::Reopens, counters.reopens},
                           {F::PurgedBytes, counters.purgedBytes}, {F::Stray, counters.stray}};
        // The two figures a technician chooses the answer timeout from.
        if (counters.stray > 0)
            record[F::Link][F::LateReplyMs] = counters.lateReplyMs;
        if (counters.answered > 0)
            record[F::Link][F::SlowestReplyMs] = counters.slowestReplyMs;
    }
    if (!facts.devices.empty()) {
        Json devices = Json::array();
        for (const PexDevice& device : facts.devices)
            devices.push_back(deviceJson(device));
        record[F::Devices] = std::move(devices);
    }
    // Every text went through putText, so nothing is left to replace; the
    // handler only keeps a slip from ending the run with an exception.
    const std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace);
    return line + '\n';
}
