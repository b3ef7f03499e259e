// upload: writes a firmware into a device through its program loader.
//
// The firmware's plate is compared with the device's first; the device is
// switched into its loader, every segment goes out as one write message
// (repeated up to nine times when it is not acknowledged), and the device is
// switched back and asked who it is now. The command either ends with
// "Programming device successful." or says that it failed.
#include "Commands/CmdCommon.h"
#include "Commands/Commands.h"
#include "Commands/RunFacts.h"
#include "Firmware/Firmware.h"
#include "Formats/Formats.h"
#include "Ground/EscapedText.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// A segment is sent at most this often: once, and repeated up to nine times.
constexpr int MaxAttempts = 10;
constexpr std::int64_t LocationSpace = 0x1000000;

void coutFirmwareMessage(const std::string& filename, const std::string& text)
{
    coutMessage("Firmware in \"" + printEscaped(filename) + "\" " + text);
}

void coutProgrammingFailed(const PexAddress& address)
{
    coutDeviceMessage(address, "Programming device failed.");
}

// Memory addresses become bus locations by keeping their low 24 bits. Two
// segments that land on the same locations would overwrite each other in the
// device, so such a firmware cannot be uploaded intact.
bool locationsOverlap(const Firmware& firmware)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // [begin, end)
    ranges.reserve(static_cast<std::size_t>(firmware.count()));
    for (int k = 0; k < firmware.count(); ++k) {
        const std::int64_t begin = firmware[k].address() & 0xFFFFFF;
        const std::int64_t end = begin + firmware[k].size();
        ranges.emplace_back(begin, std::min(end, LocationSpace));
        if (end > LocationSpace)
            ranges.emplace_back(0, end - LocationSpace);
    }
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second)
            return true;
    return false;
}

// What the comparison of the plates leaves the upload to do.
enum class Verdict {
    Upload,    // the firmware fits, or force overrides the mismatch
    Stop,      // the command fails here
    UpToDate,  // the device holds this firmware already: done, and a success
};

// Acts on the qualification result: prints why the firmware does not fit
// and whether the upload goes on.
Verdict judge(QualificationResult q, bool force, const PexAddress& address, const std::string& filename)
{
    bool denied = false;    // another board, application or no identity
    bool canceled = false;  // an older or the same version
    switch (q) {
    case QualificationResult::DeviceSilent:
        coutNoResponse(address);
        return Verdict::Stop;
    case QualificationResult::EmptyFirmware:
        coutMessage("Empty Firmware given in \"" + printEscaped(filename) + "\".");
        return Verdict::Stop;
    case QualificationResult::AnonymousFirmware:
        coutMessage("Anonymous Firmware given in \"" + printEscaped(filename) + "\".");
        denied = true;
        break;
    case QualificationResult::OtherBoard:
        coutFirmwareMessage(filename, "is destined for different board.");
        denied = true;
        break;
    case QualificationResult::OtherApplication:
        coutFirmwareMessage(filename, "contains different application.");
        denied = true;
        break;
    case QualificationResult::OlderVersion:
        coutFirmwareMessage(filename, "is older version.");
        canceled = true;
        break;
    case QualificationResult::SameVersion:
        coutDeviceMessage(address, "Firmware is up to date.");
        canceled = true;
        break;
    case QualificationResult::DeviceInLoader:  // the loader takes any firmware of its board
    case QualificationResult::NewerVersion:
        return Verdict::Upload;
    }
    if (force) {
        RunFacts::uploadForced();
        coutMessage("Upload forced.");
        return Verdict::Upload;
    }
    if (denied)
        coutMessage("Upload denied. (Use option force).");
    if (canceled)
        coutMessage("Upload canceled. (Use option force).");
    return q == QualificationResult::SameVersion ? Verdict::UpToDate : Verdict::Stop;
}

// True when the result was reached by comparing the firmware's one plate
// with the device's: the firmware then has exactly that plate.
bool platesCompared(QualificationResult q)
{
    switch (q) {
    case QualificationResult::DeviceSilent:
    case QualificationResult::EmptyFirmware:
    case QualificationResult::AnonymousFirmware:
        return false;
    case QualificationResult::OtherBoard:
    case QualificationResult::DeviceInLoader:
    case QualificationResult::OtherApplication:
    case QualificationResult::OlderVersion:
    case QualificationResult::NewerVersion:
    case QualificationResult::SameVersion:
        return true;
    }
    return false;
}

// Sends every segment in order; false once a segment was refused ten times.
bool writeSegments(RavUze& client, const PexAddress& address, const Firmware& firmware)
{
    const int total = firmware.count();
    for (int k = 0; k < total; ++k) {
        const MemSegment& segment = firmware[k];
        const PexMessage request(address, PexLocation(segment.address() & 0xFFFFFF),
                                 ByteVector(segment.data(), segment.data() + segment.size()));
        const std::string prefix = "Write " + printHex(static_cast<unsigned>(int(request.location())), 6) + "h:" +
                                   printDec(request.count(), 2, ' ') + " ... ";
        for (int attempt = 1;; ++attempt) {
            // The start of the progress line; its end follows once the device has
            // answered.
            coutText(prefix);
            const bool acknowledged = client.transceive(request).isValid();
            // A repeat that a closed link dropped never reached the device.
            if (attempt > 1 && client.lastRequestSent())
                RunFacts::segmentRepeated();
            if (acknowledged) {
                const auto percent = static_cast<int>((std::int64_t{k} + 1) * 100 / total);
                RunFacts::segmentWritten(segment.size());
                coutLine("done " + printDec(percent, 3, ' ') + "%.");
                break;
            }
            if (attempt >= MaxAttempts) {
                RunFacts::gaveUp(k + 1);
                coutLine("failed .. give up.");
                // Leave the device waiting in its loader for the next try,
                // never in a half-written application.
                client.enterProgramLoader(address);
                return false;
            }
            coutLine("failed .. repeat #" + std::to_string(attempt));
        }
    }
    return true;
}


// Switches the device into its program loader and checks that the loader
// answers; false after the message of the step that failed.
bool enterLoader(RavUze& client, const PexAddress& address)
{
    coutDeviceMessage(address, "Enter program loader.");
    if (!client.enterProgramLoader(address)) {
        coutDeviceMessage(address, "Failed to start program loader.");
        return false;
    }
    const PexTypePlate loader = client.callTypePlate(address);
    if (!loader.isValid()) {
        coutNoResponse(address);
        return false;
    }
    if (!loader.isProgramLoader()) {
        coutDeviceMessage(address, "No program loader found on device.");
        return false;
    }
    return true;
}

// Starts the application that was just written and checks that the device
// runs it; false after the message of the step that failed.
bool startUploaded(RavUze& client, const PexAddress& address, const Firmware& firmware, QualificationResult q)
{
    coutDeviceMessage(address, "Start application.");
    if (!client.enterApplication(address)) {
        coutDeviceMessage(address, "Failed to start application.");
        return false;
    }
    const PexTypePlate running = RunFacts::deviceAfter(client.callTypePlate(address));
    if (!running.isValid()) {
        coutNoResponse(address);
        coutProgrammingFailed(address);
        return false;
    }
    if (running.isProgramLoader()) {
        coutDeviceMessage(address, "No application found on device.");
        coutProgrammingFailed(address);
        return false;
    }
    // A firmware with exactly one plate makes a device that runs it report
    // that plate. Any other plate means the upload did not take, however
    // many writes were acknowledged.
    if (platesCompared(q)) {
        const PexTypePlate uploaded = firmware.typePlate();
        if (running != uploaded) {
            coutDeviceMessage(address, "Device reports " + running.applicationType().toString() + " " +
                                           running.applicationVersion().toString() + " " +
                                           running.boardType().toString() + ", not the uploaded firmware.");
            coutProgrammingFailed(address);
            return false;
        }
    }
    return true;
}

}  // namespace

bool cmdUpload(const ArgList& args)
{
    ParamReader params(args);
    if (!params.require("<filename>"))
        return false;
    const std::string filename = params.word();
    params.skip();
    Firmware firmware;
    if (!loadFirmwareFile(filename, firmware))
        return false;
    RunFacts::firmware(filename, firmware);
    // A copy or download that broke off at a line boundary still loads, and
    // would put a fraction of the firmware into the device under a plate
    // that claims all of it. Not even force writes that; a file from a tool
    // that leaves the record out is mended by appending ":00000001FF".
    if (!firmware.isEmpty() && !firmware.hasEndRecord()) {
        coutFirmwareMessage(filename, "has no end-of-file record; the file may be cut off.");
        return false;
    }

    RavUze client;
    PexAddress address;
    if (!params.openInterface(client) || !params.takeAddress(address, "<address>"))
        return false;
    bool force = false;
    if (!params.atEnd()) {
        // Only the exact word: a mistyped option must not force anything.
        if (params.word() != "force") {
            params.rejectWord("force");
            return false;
        }
        params.skip();
        if (!params.expectEnd())
            return false;
        force = true;
    }
    if (locationsOverlap(firmware)) {
        coutFirmwareMessage(filename, "overlaps itself in the 24-bit location space.");
        return false;
    }

    const PexTypePlate device = RunFacts::deviceBefore(client.callTypePlate(address));
    if (!device.isValid() && gatewayRefuses(client, address))
        return false;
    const QualificationResult q = RunFacts::qualification(firmware.checkQualificationFor(device));
    if (q == QualificationResult::AnonymousFirmware)
        coutPlateSearchFailure(firmware.plateSearch());
    const Verdict verdict = judge(q, force, address, filename);
    if (verdict != Verdict::Upload)
        return verdict == Verdict::UpToDate;

    if (!enterLoader(client, address))
        return false;
    coutDeviceMessage(address, "Start upload.");
    if (!writeSegments(client, address, firmware)) {
        coutProgrammingFailed(address);
        return false;
    }
    coutDeviceMessage(address, "Upload completed.");
    if (!startUploaded(client, address, firmware, q))
        return false;
    coutDeviceMessage(address, "Programming device successful.");
    return true;
}
