// What a command found out, kept for the record of the run: where it
// worked, which devices it met, what it read or wrote, which firmware it
// handled and how an upload went. Free of any record format; the layer
// above turns it into the record.
//
// The notes are taken where the commands learn a fact, mostly as calls
// that hand their argument back, so that a note sits inside the expression
// that produces the fact. The run owns its notes: nothing here is global.
#pragma once

#include "Firmware/Firmware.h"
#include "Ground/Outcome.h"
#include "Links/PortList.h"
#include "Values/PexTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace RunFacts {

struct FirmwareFacts {
    std::string sha256;            // of the file's bytes as they were loaded; empty for none
    int segments = 0;
    long long bytes = 0;           // data bytes in all segments
    Coverage coverage;
    std::optional<PexTypePlate> plate;  // when the firmware has exactly one
    std::string typeCode;
};

struct UploadFacts {
    std::optional<PexTypePlate> deviceBefore;  // invalid plate: the device did not answer
    std::optional<PexTypePlate> deviceAfter;
    std::optional<QualificationResult> qualification;
    bool forced = false;
    int segments = 0;  // segments the device acknowledged
    long long bytes = 0;
    int repeats = 0;   // segment writes sent again
    std::optional<int> gaveUp;  // the segment (counted from 1) given up on
};

// update: a firmware file it looked at, and why it was left out (empty for
// one it used).
struct UpdateFileFacts {
    std::string path;
    std::string sha256;
    std::optional<PexTypePlate> plate;
    std::string leftOut;
};

// update: one device of the plan, and what the plan chose for it.
struct UpdateStepFacts {
    PexAddress address;
    PexTypePlate plate;
    std::string action;  // the record's word for it: "upload", "up-to-date", "older-at-hand" ...
    std::vector<std::string> files;
};

// update: one planned upload and how it went; no outcome when it was not
// attempted.
struct UpdateDeviceFacts {
    PexAddress address;
    std::string file;
    std::string sha256;
    UploadFacts upload;
    bool leftInLoader = false;
    std::optional<RunOutcome> outcome;
};

struct UpdateFacts {
    std::string source;  // the <firmware> word: a file or a folder
    bool go = false;
    std::vector<UpdateFileFacts> files;
    std::vector<UpdateStepFacts> plan;
    std::vector<UpdateDeviceFacts> devices;
};

// A serial port that the ports command listed, and what its probe found.
struct PortFacts {
    enum class Probe { NotAsked, Answered, NoAnswer, Gone };
    PortInfo port;
    Probe probe = Probe::NotAsked;
    PexDevice gateway;  // when Answered
};

// Which address of the command line a parameter gives: the device's own,
// or the new one that the address command gives it.
enum class AddressRole { Device, New };

struct Facts {
    std::optional<std::string> interface;
    std::optional<std::string> interfacePort;  // the port a "usb:" interface named
    std::optional<PexAddress> address;
    std::optional<PexAddress> newAddress;
    std::optional<PexDevice> gateway;
    std::vector<PexDevice> devices;
    std::optional<PexLocation> location;
    std::optional<int> count;
    std::optional<std::string> format;
    std::optional<ByteVector> data;
    std::optional<std::string> value;
    std::optional<std::string> file;
    std::optional<FirmwareFacts> firmware;
    std::optional<std::string> renamedTo;
    std::optional<UploadFacts> upload;
    bool leftInLoader = false;  // the run left the device in its program loader
    std::optional<std::vector<PortFacts>> ports;
    std::optional<UpdateFacts> update;
};

// The facts of one run, noted as the commands learn them. The run owns it
// (runProgram) and hands it to the command; the record reads facts().
class Notes {
public:
    const Facts& facts() const { return kept; }

    // The run keeps a record: a fact that costs time to take (the
    // firmware's digest) is taken only then.
    void keepRecord() { recorded = true; }
    bool keepsRecord() const { return recorded; }

    void interface(const std::string& name);
    // The serial port that the interface's USB serial number picked.
    const std::string& interfacePort(const std::string& port);
    void address(AddressRole role, const PexAddress& address);
    void location(const PexLocation& location);
    const PexDevice& gateway(const PexDevice& gateway);
    // A device the command shows.
    const PexDevice& device(const PexDevice& device);
    // A device found at an address by its plate alone: noted when it answered.
    const PexTypePlate& plateAt(const PexAddress& address, const PexTypePlate& plate);
    // read: the request, then the bytes and the text printed for them.
    void readRequest(int count, const std::string& format);
    const std::string& readValue(const ByteVector& data, const std::string& text);
    // write: the bytes going out in the format they were given in.
    void writeRequest(const std::string& format, const ByteVector& data);

    // A firmware file that loaded, with its plate when it has exactly one and
    // the digest taken while it was read.
    void firmware(const std::string& path, const Firmware& firmware);
    void renamedTo(const std::string& path);

    // upload
    const PexTypePlate& deviceBefore(const PexTypePlate& plate);
    const PexTypePlate& deviceAfter(const PexTypePlate& plate);
    QualificationResult qualification(QualificationResult result);
    void uploadForced();
    void segmentWritten(int bytes);
    void segmentRepeated();
    void gaveUp(int segment);
    // The device was last sent into its program loader and stays there.
    void leftInLoader();
    // The device runs an application again (or never left it).
    void leftLoader();

    // update: the files, the plan, then each planned upload. While a device
    // of the plan is being uploaded (beginUpdateDevice to endUpdateDevice),
    // the upload notes above, leftInLoader and leftLoader are that device's.
    void updateSource(const std::string& source, bool go);
    void updateFile(const UpdateFileFacts& file);
    void updateStep(const UpdateStepFacts& step);
    // A planned upload, not attempted until it begins; its index.
    std::size_t updateDevice(const PexAddress& address, const std::string& file, const std::string& sha256);
    void beginUpdateDevice(std::size_t index);
    void endUpdateDevice(RunOutcome outcome);

    // ports: the list (kept even when empty), then each probe's answer.
    void ports(const std::vector<PortInfo>& list);
    void portProbed(std::size_t index, PortFacts::Probe probe, const PexDevice& gateway = PexDevice());

private:
    UploadFacts& upload();
    UpdateFacts& update();

    Facts kept;
    std::optional<std::size_t> updating;  // the device of the plan being uploaded
    bool recorded = false;
};

}  // namespace RunFacts
