// The upload of one firmware into one device, from the device's plate to
// its confirmation: the part that upload and update share, so that a device
// meets the same messages, repeats and checks whichever command sends it.
#include "Commands/DeviceUpload.h"

#include "Commands/DeviceMessages.h"
#include "Commands/DeviceStart.h"
#include "Commands/GatewayGuard.h"
#include "Commands/FirmwareLoading.h"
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

// Only sums up a failure that an earlier line named.
RunOutcome coutProgrammingFailed(const PexAddress& address, RunOutcome named)
{
    coutDeviceMessage(address, "Programming device failed.");
    return named;
}

}  // namespace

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

namespace {

// What the comparison of the plates leaves the upload to do.
enum class Verdict {
    Upload,    // the firmware fits, or force overrides the mismatch
    Stop,      // the command fails here
    UpToDate,  // the device holds this firmware already: done, and a success
};

struct Judgement {
    Verdict verdict;
    RunOutcome outcome;  // of the run, when it ends here
};

// Acts on the qualification result: prints why the firmware does not fit
// and whether the upload goes on.
Judgement judge(QualificationResult q, bool force, const PexAddress& address, const std::string& filename,
                RunFacts::Notes& notes)
{
    bool denied = false;    // another board, application or no identity
    bool canceled = false;  // an older or the same version
    RunOutcome named = RunOutcome::Ok;  // the first failure printed
    switch (q) {
    case QualificationResult::DeviceSilent:
        return {Verdict::Stop, coutNoResponse(address)};
    case QualificationResult::EmptyFirmware:
        return {Verdict::Stop, failWith(RunOutcome::EmptyFirmware,
                                        "Empty Firmware given in \"" + printEscaped(filename) + "\".")};
    case QualificationResult::AnonymousFirmware:
        named = failWith(RunOutcome::AnonymousFirmware, "Anonymous Firmware given in \"" + printEscaped(filename) + "\".");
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
        return {Verdict::Upload, RunOutcome::Programmed};
    }
    if (force) {
        notes.uploadForced();
        coutMessage("Upload forced.");
        return {Verdict::Upload, RunOutcome::Forced};
    }
    if (denied)
        named = failWith(named != RunOutcome::Ok ? named : RunOutcome::Refused, "Upload denied. (Use option force).");
    if (canceled)
        named = failWith(RunOutcome::Canceled, "Upload canceled. (Use option force).");
    if (q == QualificationResult::SameVersion)
        return {Verdict::UpToDate, RunOutcome::UpToDate};
    return {Verdict::Stop, named};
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

// Sends every segment in order; gave-up once a segment was refused ten
// times, Ok otherwise.
RunOutcome writeSegments(RavUze& client, const PexAddress& address, const Firmware& firmware, RunFacts::Notes& notes)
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
                notes.segmentRepeated();
            if (acknowledged) {
                const auto percent = static_cast<int>((std::int64_t{k} + 1) * 100 / total);
                notes.segmentWritten(segment.size());
                coutLine("done " + printDec(percent, 3, ' ') + "%.");
                break;
            }
            if (attempt >= MaxAttempts) {
                notes.gaveUp(k + 1);
                const RunOutcome gaveUp = failLine(RunOutcome::GaveUp, "failed .. give up.");
                // Leave the device waiting in its loader for the next try,
                // never in a half-written application.
                client.enterProgramLoader(address);
                notes.leftInLoader();
                return gaveUp;
            }
            coutLine("failed .. repeat #" + std::to_string(attempt));
        }
    }
    return RunOutcome::Ok;
}


// Switches the device into its program loader and checks that the loader
// answers; Ok, or the outcome of the step that failed.
RunOutcome enterLoader(RavUze& client, const PexAddress& address, RunFacts::Notes& notes)
{
    coutDeviceMessage(address, "Enter program loader.");
    // From here until its application runs again the device may wait in its
    // loader, however the run ends: a signal, a lost link, a give-up. The
    // record must say so for every one of them.
    notes.leftInLoader();
    const RunOutcome entered = startAndCheck(client, address, StartTarget::ProgramLoader).outcome;
    // It answered with its application: it never left it.
    if (entered == RunOutcome::NoProgramLoader)
        notes.leftLoader();
    return entered;
}

// Starts the application that was just written and checks that the device
// runs it; Ok, or the outcome of the step that failed.
RunOutcome startUploaded(RavUze& client, const PexAddress& address, const Firmware& firmware, QualificationResult q,
                         RunFacts::Notes& notes)
{
    coutDeviceMessage(address, "Start application.");
    const StartResult started = startAndCheck(client, address, StartTarget::Application);
    if (started.plate)
        notes.deviceAfter(*started.plate);
    // Only a device that answers with an application has left its loader;
    // one that did not let go, has no application or fell silent waits
    // there still.
    if (started.plate && started.plate->isValid() && !started.plate->isProgramLoader())
        notes.leftLoader();
    if (started.outcome == RunOutcome::ApplicationStartFailed)
        return started.outcome;
    if (started.outcome != RunOutcome::Ok)
        return coutProgrammingFailed(address, started.outcome);
    const PexTypePlate& running = *started.plate;
    // A firmware with exactly one plate makes a device that runs it report
    // that plate. Any other plate means the upload did not take, however
    // many writes were acknowledged.
    if (platesCompared(q)) {
        const PexTypePlate uploaded = firmware.typePlate();
        if (running != uploaded) {
            return coutProgrammingFailed(
                address, failDevice(RunOutcome::WrongFirmware, address,
                                    "Device reports " + running.applicationType().toString() + " " +
                                        running.applicationVersion().toString() + " " +
                                        running.boardType().toString() + ", not the uploaded firmware."));
        }
    }
    return RunOutcome::Ok;
}

}  // namespace

RunOutcome uploadToDevice(RavUze& client, const PexAddress& address, const Firmware& firmware,
                          const std::string& filename, bool force, RunFacts::Notes& notes)
{
    const PexTypePlate device = notes.deviceBefore(client.callTypePlate(address));
    if (!device.isValid())
        if (const RunOutcome refused = gatewayRefuses(client, address, notes); refused != RunOutcome::Ok)
            return refused;
    const QualificationResult q = notes.qualification(firmware.checkQualificationFor(device));
    // The plate search's own message names the failure first.
    const RunOutcome searched =
        q == QualificationResult::AnonymousFirmware ? coutPlateSearchFailure(firmware.plateSearch()) : RunOutcome::Ok;
    const Judgement judged = judge(q, force, address, filename, notes);
    if (judged.verdict != Verdict::Upload)
        return searched != RunOutcome::Ok ? searched : judged.outcome;
    if (const RunOutcome entered = enterLoader(client, address, notes); entered != RunOutcome::Ok)
        return entered;
    coutDeviceMessage(address, "Start upload.");
    if (const RunOutcome written = writeSegments(client, address, firmware, notes); written != RunOutcome::Ok)
        return coutProgrammingFailed(address, written);
    coutDeviceMessage(address, "Upload completed.");
    if (const RunOutcome started = startUploaded(client, address, firmware, q, notes); started != RunOutcome::Ok)
        return started;
    coutDeviceMessage(address, "Programming device successful.");
    return judged.outcome;
}
