// Built with nlohmann::ordered_json, so that the fields keep the order in
// which the manual lists them. Every text that came from outside (the
// command line, a device, a file name) goes through putText: JSON needs
// valid UTF-8, and a technician needs the exact bytes.
#include "RunRecord/Record.h"

#include "Ground/Characters.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

using Json = nlohmann::ordered_json;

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
        object[name + "_hex"] = hexOf(bytes);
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
        object[name + "_hex"] = std::move(hexList);
}

void putPlateFields(Json& object, const PexTypePlate& plate)
{
    object["application"] = plate.applicationType().toString();
    object["version"] = plate.applicationVersion().toString();
    object["board"] = plate.boardType().toString();
    object["program_loader"] = plate.isProgramLoader();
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
    object["address"] = device.address().toString();
    if (!device.typePlate().isValid())
        return object;
    putPlateFields(object, device.typePlate());
    putText(object, "label", device.label());
    return object;
}

Json firmwareJson(const RunFacts::FirmwareFacts& firmware)
{
    Json object = Json::object();
    if (firmware.plate) {
        putPlateFields(object, *firmware.plate);
        object.erase("program_loader");
        object["type_code"] = firmware.typeCode;
    } else {
        object["application"] = nullptr;
        object["version"] = nullptr;
        object["board"] = nullptr;
        object["type_code"] = nullptr;
    }
    const Coverage& coverage = firmware.coverage;
    const bool covered = coverage.first != PexInvalid;
    object["segments"] = firmware.segments;
    object["size"] = covered ? static_cast<long long>(coverage.last) - coverage.first + 1 : 0;
    object["coverage"] = covered ? coverage.bytes : 0;
    auto address = [](int value) {
        char buffer[12];
        std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(value));
        return std::string(buffer);
    };
    object["first"] = covered ? Json(address(coverage.first)) : Json(nullptr);
    object["last"] = covered ? Json(address(coverage.last)) : Json(nullptr);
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
    putText(object, "interface", port.interfaceName);
    putText(object, "name", port.name);
    if (const std::string usb = printUsbId(port); !usb.empty())
        object["usb"] = usb;
    if (port.serial)
        putText(object, "serial", *port.serial);
    if (port.manufacturer)
        putText(object, "manufacturer", *port.manufacturer);
    if (port.product)
        putText(object, "product", *port.product);
    object["in_use"] = port.use == PortUse::InUse;
    switch (facts.probe) {
    case RunFacts::PortFacts::Probe::NotAsked:
        break;
    case RunFacts::PortFacts::Probe::Answered:
        object["gateway"] = deviceJson(facts.gateway);
        break;
    case RunFacts::PortFacts::Probe::NoAnswer:
        object["gateway"] = nullptr;
        break;
    case RunFacts::PortFacts::Probe::Gone:
        object["gateway"] = "gone";
        break;
    }
    return object;
}

// The upload facts that a run of upload and each device of an update
// share, under the same names.
void putUploadFields(Json& object, const RunFacts::UploadFacts& upload)
{
    object["device_before"] = upload.deviceBefore ? plateJson(*upload.deviceBefore) : Json(nullptr);
    // Absent when the device was not asked; null when it did not answer.
    if (upload.deviceAfter)
        object["device_after"] = plateJson(*upload.deviceAfter);
    object["qualification"] = upload.qualification ? Json(qualificationName(*upload.qualification)) : Json(nullptr);
    object["forced"] = upload.forced;
    object["segments"] = upload.segments;
    object["bytes"] = upload.bytes;
    object["repeats"] = upload.repeats;
    if (upload.gaveUp)
        object["gave_up"] = *upload.gaveUp;
}

// update: the files it looked at, its plan, and each planned upload with
// what became of it ("not-attempted" for one the run did not reach).
Json updateJson(const RunFacts::UpdateFacts& update)
{
    Json object = Json::object();
    putText(object, "source", update.source);
    object["go"] = update.go;
    Json files = Json::array();
    for (const RunFacts::UpdateFileFacts& file : update.files) {
        Json entry = Json::object();
        putText(entry, "file", file.path);
        entry["sha256"] = file.sha256.empty() ? Json(nullptr) : Json(file.sha256);
        if (file.plate)
            entry["plate"] = plateJson(*file.plate);
        if (!file.leftOut.empty())
            entry["left_out"] = file.leftOut;
        files.push_back(std::move(entry));
    }
    object["files"] = std::move(files);
    Json plan = Json::array();
    for (const RunFacts::UpdateStepFacts& step : update.plan) {
        Json entry = Json::object();
        entry["address"] = step.address.toString();
        entry["plate"] = plateJson(step.plate);
        entry["action"] = step.action;
        putTexts(entry, "files", step.files);
        plan.push_back(std::move(entry));
    }
    object["plan"] = std::move(plan);
    Json devices = Json::array();
    std::size_t updated = 0;
    Json failed = Json::array();
    Json notAttempted = Json::array();
    for (const RunFacts::UpdateDeviceFacts& device : update.devices) {
        Json entry = Json::object();
        entry["address"] = device.address.toString();
        putText(entry, "file", device.file);
        entry["sha256"] = device.sha256;
        if (device.outcome) {
            entry["outcome"] = outcomeWord(*device.outcome);
            putUploadFields(entry, device.upload);
            if (device.leftInLoader)
                entry["left_in"] = "program-loader";
            if (isSuccess(*device.outcome))
                ++updated;
            else
                failed.push_back(device.address.toString());
        } else {
            entry["outcome"] = "not-attempted";
            notAttempted.push_back(device.address.toString());
        }
        devices.push_back(std::move(entry));
    }
    object["devices"] = std::move(devices);
    // The uploads the plan holds, also when it was not carried out.
    std::size_t planned = 0;
    for (const RunFacts::UpdateStepFacts& step : update.plan)
        planned += step.action.rfind("upload", 0) == 0 ? 1 : 0;
    object["planned"] = planned;
    object["updated"] = updated;
    object["failed"] = std::move(failed);
    object["not_attempted"] = std::move(notAttempted);
    return object;
}

void putFacts(Json& record, const RunFacts::Facts& facts)
{
    if (facts.interface)
        putText(record, "interface", *facts.interface);
    if (facts.interfacePort)
        putText(record, "interface_port", *facts.interfacePort);
    if (facts.address)
        record["address"] = facts.address->toString();
    if (facts.newAddress)
        record["new_address"] = facts.newAddress->toString();
    if (facts.gateway)
        record["gateway"] = facts.gateway->isValid() ? deviceJson(*facts.gateway) : Json(nullptr);
    if (facts.location)
        record["location"] = facts.location->toString();
    if (facts.count)
        record["count"] = *facts.count;
    if (facts.format)
        record["format"] = *facts.format;
    if (facts.data)
        record["data"] = hexOf(*facts.data);
    if (facts.value)
        putText(record, "value", *facts.value);
    if (facts.file) {
        putText(record, "file", *facts.file);
        record["sha256"] = facts.firmware && !facts.firmware->sha256.empty() ? Json(facts.firmware->sha256)
                                                                           : Json(nullptr);
    }
    if (facts.firmware)
        record["firmware"] = firmwareJson(*facts.firmware);
    if (facts.renamedTo)
        putText(record, "renamed_to", *facts.renamedTo);
    if (facts.ports) {
        Json ports = Json::array();
        for (const RunFacts::PortFacts& port : *facts.ports)
            ports.push_back(portJson(port));
        record["ports"] = std::move(ports);
    }
    if (facts.upload)
        putUploadFields(record, *facts.upload);
    if (facts.leftInLoader)
        record["left_in"] = "program-loader";
    if (facts.update)
        record["update"] = updateJson(*facts.update);
}

// Who ran it, where and for which job, as the environment named them.
void putWho(Json& record, const RunSummary& run)
{
    if (run.operatorName)
        putText(record, "operator", *run.operatorName);
    if (run.station)
        putText(record, "station", *run.station);
    if (run.job)
        putText(record, "job", *run.job);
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
    record["durevu"] = run.version;
    record["time"] = run.startTime;
    record["utc_offset"] = utcOffsetText(run.utcOffsetMinutes);
    record["seconds"] = std::round(run.seconds * 1000.0) / 1000.0;
    putText(record, "host", run.host);
    putWho(record, run);
    putText(record, "command", run.command);
    putTexts(record, "args", run.args);
    record["status"] = run.status;
    record["outcome"] = outcomeWord(run.outcome);
    if (run.signal)
        record["signal"] = *run.signal;
    if (run.outputFailed)
        record["output_failed"] = true;
    putTexts(record, "output", run.output);

    putFacts(record, facts);
    if (facts.interface) {
        record["link"] = {{"exchanges", counters.exchanges},
                          {"timeouts", counters.timeouts},
                          {"read_again", counters.readAgain},
                          {"reopens", counters.reopens},
                          {"purged_bytes", counters.purgedBytes},
                          {"stray", counters.stray}};
        // The two figures a technician chooses the answer timeout from.
        if (counters.stray > 0)
            record["link"]["late_reply_ms"] = counters.lateReplyMs;
        if (counters.answered > 0)
            record["link"]["slowest_reply_ms"] = counters.slowestReplyMs;
    }
    if (!facts.devices.empty()) {
        Json devices = Json::array();
        for (const PexDevice& device : facts.devices)
            devices.push_back(deviceJson(device));
        record["devices"] = std::move(devices);
    }
    // Every text went through putText, so nothing is left to replace; the
    // handler only keeps a slip from ending the run with an exception.
    const std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace);
    return line + '\n';
}
