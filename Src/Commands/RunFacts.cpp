#include "Commands/RunFacts.h"


namespace RunFacts {

namespace {

bool keeping = false;
Facts kept;

UploadFacts& upload()
{
    if (!kept.upload)
        kept.upload.emplace();
    return *kept.upload;
}

}  // namespace

void enable()
{
    keeping = true;
}

bool enabled()
{
    return keeping;
}

const Facts& facts()
{
    return kept;
}

void interface(const std::string& name)
{
    if (keeping)
        kept.interface = name;
}

void address(const std::string& name, const PexAddress& address)
{
    if (!keeping)
        return;
    if (name == "<newAddress>")
        kept.newAddress = address;
    else
        kept.address = address;
}

void location(const PexLocation& location)
{
    if (keeping)
        kept.location = location;
}

const PexDevice& gateway(const PexDevice& gateway)
{
    if (keeping)
        kept.gateway = gateway;
    return gateway;
}

const PexDevice& device(const PexDevice& device)
{
    if (!keeping)
        return device;
    kept.devices.push_back(device);
    return device;
}

const PexTypePlate& plateAt(const PexAddress& address, const PexTypePlate& plate)
{
    if (keeping && plate.isValid())
        device(PexDevice(address, plate, std::string()));
    return plate;
}

void readRequest(int count, const std::string& format)
{
    if (!keeping)
        return;
    kept.count = count;
    kept.format = format;
}

const std::string& readValue(const ByteVector& data, const std::string& text)
{
    if (keeping) {
        kept.data = data;
        kept.value = text;
    }
    return text;
}

void writeRequest(const std::string& format, const ByteVector& data)
{
    if (!keeping)
        return;
    kept.format = format;
    kept.data = data;
}

void firmware(const std::string& path, const Firmware& firmware)
{
    if (!keeping)
        return;
    kept.file = path;
    FirmwareFacts facts;
    facts.sha256 = firmware.fileSha256();
    facts.segments = firmware.count();
    for (int k = 0; k < firmware.count(); ++k)
        facts.bytes += firmware[k].size();
    facts.coverage = firmware.coverage();
    if (firmware.plateSearch().isUnique()) {
        facts.plate = firmware.typePlate();
        facts.typeCode = firmware.typeCode();
    }
    kept.firmware = facts;
}

void renamedTo(const std::string& path)
{
    if (keeping)
        kept.renamedTo = path;
}

const PexTypePlate& deviceBefore(const PexTypePlate& plate)
{
    if (keeping)
        upload().deviceBefore = plate;
    return plate;
}

const PexTypePlate& deviceAfter(const PexTypePlate& plate)
{
    if (keeping)
        upload().deviceAfter = plate;
    return plate;
}

QualificationResult qualification(QualificationResult result)
{
    if (keeping)
        upload().qualification = result;
    return result;
}

void uploadForced()
{
    if (keeping)
        upload().forced = true;
}

void segmentWritten(int bytes)
{
    if (!keeping)
        return;
    ++upload().segments;
    upload().bytes += bytes;
}

void segmentRepeated()
{
    if (keeping)
        ++upload().repeats;
}

void leftInLoader()
{
    if (keeping)
        kept.leftInLoader = true;
}

void gaveUp(int segment)
{
    if (keeping)
        upload().gaveUp = segment;
}

void ports(const std::vector<PortInfo>& list)
{
    if (!keeping)
        return;
    kept.ports.emplace();
    for (const PortInfo& port : list)
        kept.ports->push_back(PortFacts{port, PortFacts::Probe::NotAsked, PexDevice()});
}

void portProbed(std::size_t index, PortFacts::Probe probe, const PexDevice& gateway)
{
    if (!keeping || !kept.ports || index >= kept.ports->size())
        return;
    (*kept.ports)[index].probe = probe;
    (*kept.ports)[index].gateway = gateway;
}

}  // namespace RunFacts
