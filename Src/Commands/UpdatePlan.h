// Which firmware a device of an update gets: the choice among the files at
// hand for one device's plate, and the plan line that says it. Plain values,
// no bus and no files, so that every rule of the choice can be tried on its
// own.
//
// Internal to the commands library.
#pragma once

#include "Values/PexTypes.h"

#include <cstddef>
#include <string>
#include <vector>

// A usable firmware file: its path as printed, its one plate and the
// digest of its bytes (two files are the same firmware when their digests
// are).
struct FirmwareAtHand {
    std::string path;
    PexTypePlate plate;
    std::string sha256;
};

enum class PlanAction {
    UploadNewer,        // the device runs an older version of the file's application
    UploadToLoader,     // the device waits in its program loader
    UpToDate,           // the device runs the newest version at hand
    OlderAtHand,        // every file of its application is older than the device's
    NoFirmware,         // no file of its board and application (or, in its loader, of its board)
    SeveralFit,         // two different files with the chosen plate, or several applications for a loader
};

struct PlanStep {
    PlanAction action = PlanAction::NoFirmware;
    // Indexes into the files at hand: the one chosen (upload, up to date,
    // older), or every one that fits (several fit), in the order given.
    std::vector<std::size_t> files;
};

// The choice for a device that reported plate (a valid one). The file is
// the one whose board and application equal the device's, of the highest
// version; a device in its program loader gets the one application of its
// board at hand, at its highest version.
PlanStep planFor(const PexTypePlate& plate, const std::vector<FirmwareAtHand>& files);

bool isUpload(PlanAction action);

// What the plan line says behind the device: "upload <file> (newer)",
// "up to date", "several files fit: <a>, <b>, skipped" ...
std::string printPlanAction(const PlanStep& step, const std::vector<FirmwareAtHand>& files);

// "A90170 V1.0 B90060"
std::string printPlate(const PexTypePlate& plate);
