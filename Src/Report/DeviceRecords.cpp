// Each device is written as it is met, so that the end of the run, which a
// signal may force, only joins texts that are ready.
#include "Report/DeviceRecords.h"

#include "Report/Record.h"
#include "Values/PexTypes.h"

namespace DeviceRecords {

namespace {

bool started = false;
std::vector<std::string> written;

}  // namespace

void start()
{
    started = true;
    written.clear();
}

void add(const PexDevice& device)
{
    if (started)
        written.push_back(deviceRecord(device));
}

std::vector<std::string> finish()
{
    started = false;
    return std::move(written);
}

}  // namespace DeviceRecords
