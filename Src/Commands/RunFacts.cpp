/*
 * Stores what a run learns in one Facts value, most fields staying empty until their note is
 * taken. Upload notes go through upload(), which picks their target: the run's own upload, or one
 * device of an update while `updating` holds its index. An update therefore registers a device
 * with updateDevice, passes the index to beginUpdateDevice, and closes it with endUpdateDevice
 * before the next begins.
 */
#include "Commands/RunFacts.h"

namespace RunFacts {

UploadFacts& Notes::upload()
{
    // `updating` is set only by beginUpdateDevice, which also creates kept.update, so the
    // dereference finds a value.
    if (updating)
        return kept.update->devices[*updating].upload;
    if (!kept.upload)
    kept.upload.emplace();
    return *kept.upload;
}

UpdateFacts& Notes::update()
{
    // Created once and then kept: a second emplace would throw away the files, plan and devices
    // noted so far.
    if (!kept.update)
        kept.update.emplace();
    return *kept.update;
}

void Notes::updateSource(const std::string& source, bool go)
{
    update().source = source;
    update().go = go;
}

void Notes::updateFile(const UpdateFileFacts& file)
{
    update().files.push_back(file);
}

void Notes::updateStep(const UpdateStepFacts& step)
{
    update().plan.push_back(step);
}

std::size_t Notes::updateDevice(const PexAddress& address, const std::string& file, const std::string& sha256)
{
    UpdateDeviceFacts device;
    device.address = address;
    device.file = file;
    device.sha256 = sha256;
    update().devices.push_back(device);
    // The first device gets index 0. Its outcome stays empty until beginUpdateDevice, which tells
    // a planned upload from an attempted one.
    return update().devices.size() - 1;
}

void Notes::beginUpdateDevice(std::size_t index)
{
    // The index is used unchecked from here on, so it must be one that updateDevice returned.
    updating = index;
    // Until the upload comes to its end: a run that a signal ends inside it
    // says so for this device.
    update().devices[index].outcome = RunOutcome::Interrupted;
}

void Notes::endUpdateDevice(RunOutcome outcome)
{
    if (!updating)
        return;
    update().devices[*updating].outcome = outcome;
    // Later upload notes go to the run's own facts again.
    updating.reset();
}

void Notes::interface(const std::string& name)
{
    kept.interface = name;
}

const std::string& Notes::interfacePort(const std::string& port)
{
    // Returns the stored copy, not the argument; it stays valid until the port is noted again or
    // the notes end.
    return *(kept.interfacePort = port);
}

void Notes::address(AddressRole role, const PexAddress& address)
{
    switch (role) {
    case AddressRole::Device:
        kept.address = address;
        return;
    case AddressRole::New:
        kept.newAddress = address;
        return;
    }
}

void Notes::location(const PexLocation& location)
{
    kept.location = location;
}

const PexDevice& Notes::gateway(const PexDevice& gateway)
{
    kept.gateway = gateway;
    // Hands back the caller's own object, not the copy, so its lifetime remains the caller's
    // concern.
    return gateway;
}

const PexDevice& Notes::device(const PexDevice& device)
{
    kept.devices.push_back(device);
    return device;
}

const PexTypePlate& Notes::plateAt(const PexAddress& address, const PexTypePlate& plate)
{
    // An address that did not answer adds no device, yet its invalid plate is still returned for
    // the caller to judge.
    if (plate.isValid())
        device(PexDevice(address, plate, std::string()));
    return plate;
}

void Notes::readRequest(int count, const std::string& format)
{
    kept.count = count;
    kept.format = format;
}

const std::string& Notes::readValue(const ByteVector& data, const std::string& text)
{
    kept.data = data;
    kept.value = text;
    return text;
}

void Notes::writeRequest(const std::string& format, const ByteVector& data)
{
    // Shares format and data with the read notes; a write leaves count and value empty.
    kept.format = format;
    kept.data = data;
}

void Notes::firmware(const std::string& path, const Firmware& firmware)
{
    kept.file = path;
    FirmwareFacts facts;
    facts.sha256 = firmware.fileSha256();
    facts.segments = firmware.count();
    for (int k = 0; k < firmware.count(); ++k)
        facts.bytes += firmware[k].size();
    facts.coverage = firmware.coverage();
    // Without exactly one plate, both plate and typeCode stay empty.
    if (firmware.plateSearch().isUnique()) {
        facts.plate = firmware.typePlate();
        facts.typeCode = firmware.typeCode();
    }
    kept.firmware = facts;
}

void Notes::renamedTo(const std::string& path)
{
    kept.renamedTo = path;
}

const PexTypePlate& Notes::deviceBefore(const PexTypePlate& plate)
{
    upload().deviceBefore = plate;
    return plate;
}

const PexTypePlate& Notes::deviceAfter(const PexTypePlate& plate)
{
    upload().deviceAfter = plate;
    return plate;
}

QualificationResult Notes::qualification(QualificationResult result)
{
    upload().qualification = result;
    return result;
}

void Notes::uploadForced()
{
    upload().forced = true;
}

void Notes::segmentWritten(int bytes)
{
    // Segments of 64 and 20 bytes leave segments at 2 and bytes at 84.
    ++upload().segments;
    upload().bytes += bytes;
}

void Notes::segmentRepeated()
{
    ++upload().repeats;
}

void Notes::leftInLoader()
{
    // The flag sits beside the upload facts, not inside them, so upload() cannot pick the target
    // and the same choice is made here.
    if (updating)
        kept.update->devices[*updating].leftInLoader = true;
    else
        kept.leftInLoader = true;
}

void Notes::leftLoader()
{
    if (updating)
        kept.update->devices[*updating].leftInLoader = false;
    else
        kept.leftInLoader = false;
}

void Notes::gaveUp(int segment)
{
    upload().gaveUp = segment;
}

void Notes::ports(const std::vector<PortInfo>& list)
{
    // Done before the loop, so that a run that found no ports records an empty list rather than
    // none.
    kept.ports.emplace();
    for (const PortInfo& port : list)
        kept.ports->push_back(PortFacts{port, PortFacts::Probe::NotAsked, PexDevice()});
}

void Notes::portProbed(std::size_t index, PortFacts::Probe probe, const PexDevice& gateway)
{
    // An answer without a list, or for an index behind its end, is dropped: with three ports,
    // index 3 changes nothing.
    if (!kept.ports || index >= kept.ports->size())
        return;
    (*kept.ports)[index].probe = probe;
    (*kept.ports)[index].gateway = gateway;
}

}  // namespace RunFacts
