/*
 * Decides from plates and digests alone what one device of an update gets, and words that
 * decision. planFor first narrows the files to those that fit the device, then chooseNewest
 * reduces them to the highest version, and the device's own version finally settles whether an
 * upload is due. Steps carry indexes into the files list, so printPlanAction must be given the
 * same list in the same order.
 */
#include "Commands/UpdatePlan.h"

#include "Ground/EscapedText.h"

#include <algorithm>

namespace {

// Among the candidates, the files of the highest version; several of them
// that differ in their bytes are a conflict nobody should resolve by
// guessing. The same bytes under two names are one firmware: the first
// name stands for it.
PlanStep chooseNewest(const std::vector<std::size_t>& candidates, const std::vector<FirmwareAtHand>& files,
                      PlanAction found)
{
    // Needs at least one candidate. Since newest is taken from the candidates, chosen never ends
    // up empty, and callers may use front().
    PexVersion newest = files[candidates.front()].plate.applicationVersion();
    for (std::size_t k : candidates)
        newest = std::max(newest, files[k].plate.applicationVersion());
    std::vector<std::size_t> chosen;
    for (std::size_t k : candidates) {
        if (files[k].plate.applicationVersion() != newest)
            continue;
        // Compared only with files already chosen: digests a, a, b at the newest version leave the
        // first a and b, which is still a conflict.
        const bool sameBytes = std::any_of(chosen.begin(), chosen.end(),
                                           [&](std::size_t c) { return files[c].sha256 == files[k].sha256; });
        if (!sameBytes)
            chosen.push_back(k);
    }
    if (chosen.size() > 1)
        return {PlanAction::SeveralFit, chosen};
    return {found, chosen};
}

}  // namespace

PlanStep planFor(const PexTypePlate& plate, const std::vector<FirmwareAtHand>& files)
{
    std::vector<std::size_t> candidates;
    const bool inLoader = plate.isProgramLoader();
    for (std::size_t k = 0; k < files.size(); ++k) {
        const PexTypePlate& file = files[k].plate;
        if (int(file.boardType()) != int(plate.boardType()))
            continue;
        // A device in its loader is matched by board alone, so files of different applications can
        // meet in candidates.
        if (inLoader || int(file.applicationType()) == int(plate.applicationType()))
            candidates.push_back(k);
    }
    if (candidates.empty())
        return {PlanAction::NoFirmware, {}};
    if (inLoader) {
        // The loader does not say which application it held: with several
        // at hand, none is the right one to guess.
        const int application = int(files[candidates.front()].plate.applicationType());
        // Checked across all versions before the newest is picked; otherwise a higher version
        // number would decide between unrelated applications.
        for (std::size_t k : candidates)
            if (int(files[k].plate.applicationType()) != application)
                return {PlanAction::SeveralFit, candidates};
        return chooseNewest(candidates, files, PlanAction::UploadToLoader);
    }
    // UploadNewer is provisional; the version comparison below may turn it into UpToDate or
    // OlderAtHand.
    PlanStep step = chooseNewest(candidates, files, PlanAction::UploadNewer);
    // A conflict stands even when the device already runs that version, as the differing files
    // leave no single firmware to compare with.
    if (step.action == PlanAction::SeveralFit)
        return step;
    // With V1.1 at hand, a device at V1.0 keeps UploadNewer, one at V1.1 is up to date and one at
    // V1.2 gets OlderAtHand.
    const PexVersion& at = files[step.files.front()].plate.applicationVersion();
    if (at == plate.applicationVersion())
        step.action = PlanAction::UpToDate;
    else if (at < plate.applicationVersion())
        step.action = PlanAction::OlderAtHand;
    return step;
}

bool isUpload(PlanAction action)
{
    return action == PlanAction::UploadNewer || action == PlanAction::UploadToLoader;
}

std::string printPlanAction(const PlanStep& step, const std::vector<FirmwareAtHand>& files)
{
    // Paths are escaped so that a control character in a file name cannot break the plan line.
    auto name = [&](std::size_t k) { return printEscaped(files[k].path); };
    switch (step.action) {
    case PlanAction::UploadNewer:
        return "upload " + name(step.files.front()) + " (newer)";
    case PlanAction::UploadToLoader:
        return "upload " + name(step.files.front()) + " (program loader)";
    case PlanAction::UpToDate:
        return "up to date";
    case PlanAction::OlderAtHand:
        return "older firmware at hand: " + name(step.files.front()) + ", skipped";
    case PlanAction::NoFirmware:
        return "no firmware for this device";
    case PlanAction::SeveralFit: {
        std::string text = "several files fit: ";
        for (std::size_t i = 0; i < step.files.size(); ++i)
            text += (i > 0 ? ", " : "") + name(step.files[i]);
        return text + ", skipped";
    }
    }
    // Every enumerator returns above; only a value outside the enum gets here.
    return std::string();
}

std::string printPlate(const PexTypePlate& plate)
{
    return plate.applicationType().toString() + " " + plate.applicationVersion().toString() + " " +
           plate.boardType().toString();
}
