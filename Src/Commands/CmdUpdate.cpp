// update: brings the devices of a range of one net up to date from the
// firmware at hand. Without "go" it only plans: it reads each device's type
// plate as scan does and says what it would upload where. With "go" it
// carries the plan out device by device, each upload exactly as upload
// makes it (never forced), going on past a device that fails, and sums up.
#include "Commands/Commands.h"
#include "Commands/DeviceMessages.h"
#include "Commands/DeviceUpload.h"
#include "Commands/FirmwareFolder.h"
#include "Commands/FirmwareLoading.h"
#include "Commands/NetScan.h"
#include "Commands/ParamReader.h"
#include "Commands/RunFacts.h"
#include "Commands/UpdatePlan.h"
#include "Firmware/Firmware.h"
#include "Ground/EscapedText.h"
#include "Ground/Interrupt.h"

#include <memory>
#include <optional>
#include <vector>

namespace {

// The files a plan may choose from, each loaded once for the whole run.
struct FirmwareSet {
    std::vector<FirmwareAtHand> atHand;
    std::vector<std::unique_ptr<Firmware>> loaded;  // beside atHand, index for index
};

// Why a firmware that loaded cannot be planned with; empty when it can.
// A plan never forces, so whatever upload would refuse even with force, or
// without it for every device, is left out here.
std::string unusable(const Firmware& firmware)
{
    if (firmware.isEmpty())
        return "empty";
    if (firmware.plateSearch().found.empty())
        return "no type plate";
    if (!firmware.plateSearch().isUnique())
        return "several type plates";
    if (!firmware.hasEndRecord())
        return "no end-of-file record, the file may be cut off";
    if (locationsOverlap(firmware))
        return "overlaps itself in the 24-bit location space";
    return std::string();
}

const char* loadFailure(LoadResult result)
{
    switch (result) {
    case LoadResult::Loaded:
        break;
    case LoadResult::OpenFailure:
        return "open failure";
    case LoadResult::SizeExceeded:
        return "size exceeded (16 MiB max)";
    case LoadResult::FormatFailure:
        return "HEX text format failure";
    }
    return "";
}

void coutLeftOut(const std::string& path, const std::string& reason)
{
    coutMessage("Left out \"" + printEscaped(path) + "\": " + reason + ".");
}

// Keeps a loaded firmware when it can be planned with, names it once with
// its reason otherwise.
void take(const std::string& path, std::unique_ptr<Firmware> firmware, FirmwareSet& set, RunFacts::Notes& notes)
{
    RunFacts::UpdateFileFacts facts;
    facts.path = path;
    facts.sha256 = firmware->fileSha256();
    facts.leftOut = unusable(*firmware);
    if (!facts.leftOut.empty()) {
        coutLeftOut(path, facts.leftOut);
        notes.updateFile(facts);
        return;
    }
    facts.plate = firmware->typePlate();
    notes.updateFile(facts);
    set.atHand.push_back(FirmwareAtHand{path, *facts.plate, facts.sha256});
    set.loaded.push_back(std::move(firmware));
}

// <firmware>: one file, or every HEX file directly in a folder. Ok also when
// no file is usable (each was named); a failure only when the word itself
// leads to nothing that can be read.
RunOutcome loadFirmwareSet(const std::string& source, FirmwareSet& set, RunFacts::Notes& notes)
{
    bool readable = true;
    const std::optional<std::vector<std::string>> folder = hexFilesIn(source, readable);
    if (!folder) {
        auto firmware = std::make_unique<Firmware>();
        if (const RunOutcome loaded = loadFirmwareFile(source, *firmware, FileDigest::Take); loaded != RunOutcome::Ok)
            return loaded;
        take(source, std::move(firmware), set, notes);
        return RunOutcome::Ok;
    }
    if (!readable)
        return failWith(RunOutcome::FileError, "File open failure: \"" + printEscaped(source) + "\".");
    for (const std::string& path : *folder) {
        auto firmware = std::make_unique<Firmware>();
        // The plan tells two files with one plate apart by their digests,
        // record or not.
        const LoadResult result = firmware->loadHexFile(path, FileDigest::Take);
        if (result != LoadResult::Loaded) {
            RunFacts::UpdateFileFacts facts;
            facts.path = path;
            facts.leftOut = loadFailure(result);
            coutLeftOut(path, facts.leftOut);
            notes.updateFile(facts);
            continue;
        }
        take(path, std::move(firmware), set, notes);
    }
    return RunOutcome::Ok;
}

const char* actionWord(PlanAction action)
{
    switch (action) {
    case PlanAction::UploadNewer:
        return "upload-newer";
    case PlanAction::UploadToLoader:
        return "upload-to-loader";
    case PlanAction::UpToDate:
        return "up-to-date";
    case PlanAction::OlderAtHand:
        return "older-at-hand";
    case PlanAction::NoFirmware:
        return "no-firmware";
    case PlanAction::SeveralFit:
        return "several-fit";
    }
    return "";
}

struct PlannedUpload {
    PexAddress address;
    std::size_t file;
};

std::string addressList(const std::vector<PexAddress>& addresses)
{
    std::string text;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        text += (i > 0 ? ", " : "") + addresses[i].toString();
    return text;
}

// Carries out the plan in its order. A device that fails is named in the
// summary and the next one goes on; a link that is lost, or a signal that
// was held, leaves the rest not attempted.
RunOutcome carryOut(RavUze& client, const std::vector<PlannedUpload>& plan, const FirmwareSet& set,
                    RunFacts::Notes& notes)
{
    // From here on the first signal only stops the run between two devices:
    // one left halfway in its loader would be worse than one not begun.
    Interrupt::holdFirstRequest();
    std::vector<std::size_t> noted;
    for (const PlannedUpload& step : plan)
        noted.push_back(notes.updateDevice(step.address, set.atHand[step.file].path, set.atHand[step.file].sha256));

    std::size_t updated = 0;
    std::vector<PexAddress> failed;
    std::vector<PexAddress> notAttempted;
    RunOutcome firstFailure = RunOutcome::Ok;
    for (std::size_t k = 0; k < plan.size(); ++k) {
        const PlannedUpload& step = plan[k];
        if (Interrupt::heldRequest() != 0 || client.linkFailure() != RunOutcome::Ok) {
            notAttempted.push_back(step.address);
            continue;
        }
        notes.beginUpdateDevice(noted[k]);
        const RunOutcome outcome =
            uploadToDevice(client, step.address, *set.loaded[step.file], set.atHand[step.file].path, false, notes);
        notes.endUpdateDevice(outcome);
        if (isSuccess(outcome)) {
            ++updated;
            continue;
        }
        failed.push_back(step.address);
        if (firstFailure == RunOutcome::Ok)
            firstFailure = outcome;
    }

    std::string summary = "Updated: " + std::to_string(updated) + " of " + std::to_string(plan.size());
    if (!failed.empty())
        summary += "; failed: " + addressList(failed);
    if (!notAttempted.empty())
        summary += "; not attempted: " + addressList(notAttempted);
    coutLine(summary + ".");
    if (firstFailure != RunOutcome::Ok)
        return linkOr(client, firstFailure);
    return notAttempted.empty() ? RunOutcome::Ok : RunOutcome::Interrupted;
}

// Walks the range and plans each device that answers, printing its step
// and at the end how the plan adds up; the uploads go into plan in the
// walk's order. The plan reads type plates and nothing else: no label, no
// start.
RunOutcome makePlan(RavUze& client, const std::string& interfaceName, const NetRange& range,
                    const FirmwareSet& set, RunFacts::Notes& notes, std::vector<PlannedUpload>& plan)
{
    int upToDate = 0;
    int withoutFirmware = 0;
    for (const PexAddress& address : walkList(range)) {
        // Planning only reads: as a scan, it stops once nothing can be printed.
        if (coutFailed())
            return RunOutcome::OutputFailure;
        PexTypePlate plate;
        const AddressAnswer answer = askAddress(client, address, plate);
        if (answer == AddressAnswer::GatewayGone)
            return linkOr(client, coutNoGatewayResponse(interfaceName));
        if (answer == AddressAnswer::Silent)
            continue;
        const PlanStep step = planFor(plate, set.atHand);
        coutDeviceMessage(address, printPlate(plate) + " -> " + printPlanAction(step, set.atHand));
        RunFacts::UpdateStepFacts facts{address, plate, actionWord(step.action), {}};
        for (std::size_t file : step.files)
            facts.files.push_back(set.atHand[file].path);
        notes.updateStep(facts);
        if (isUpload(step.action))
            plan.push_back(PlannedUpload{address, step.files.front()});
        else if (step.action == PlanAction::UpToDate)
            ++upToDate;
        else if (step.action == PlanAction::NoFirmware)
            ++withoutFirmware;
    }
    coutLine("Planned: " + std::to_string(plan.size()) + " uploads, " + std::to_string(upToDate)
             + " up to date, " + std::to_string(withoutFirmware) + " without firmware.");
    return RunOutcome::Ok;
}

RunOutcome update(const ArgList& args, RavUze& client, RunFacts::Notes& notes)
{
    ParamReader params(args, notes);
    if (!params.require("<firmware>"))
        return params.failure();
    const std::string source = params.word();
    params.skip();
    FirmwareSet set;
    if (const RunOutcome loaded = loadFirmwareSet(source, set, notes); loaded != RunOutcome::Ok)
        return loaded;
    if (!params.openInterface(client))
        return params.failure();
    NetRange range;
    if (!takeNetRange(params, range, "go"))
        return params.failure();
    bool go = false;
    if (!params.takeClosingOption("go", go))
        return params.failure();
    notes.updateSource(source, go);
    if (const RunOutcome begun = beginWalk(client, params.interfaceName(), range, notes); begun != RunOutcome::Ok)
        return begun;

    std::vector<PlannedUpload> plan;
    if (const RunOutcome planned = makePlan(client, params.interfaceName(), range, set, notes, plan);
        planned != RunOutcome::Ok)
        return planned;
    if (!go) {
        if (!plan.empty())
            coutLine("(Use option go.)");
        return RunOutcome::Ok;
    }
    return carryOut(client, plan, set, notes);
}

}  // namespace

RunOutcome cmdUpdate(const ArgList& args, RunFacts::Notes& notes)
{
    RavUze client;
    return linkOr(client, update(args, client, notes));
}
