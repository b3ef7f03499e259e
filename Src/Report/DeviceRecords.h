// The devices a run meets, each written as JSON when it is met: a scan of a
// full net meets 254 of them, and the end of the run then only joins them.
#pragma once

#include <string>
#include <vector>

class PexDevice;

namespace DeviceRecords {

// Starts keeping the devices of this run.
void start();
// Writes a device's record; it keeps its place in the order given.
void add(const PexDevice& device);
// The records (JSON objects) in the order the devices were given; empty
// when keeping never started.
std::vector<std::string> finish();

}  // namespace DeviceRecords
