// The devices a run meets, written as JSON while the run goes on. A scan of
// a full net meets 254 of them, and their part of the record costs more
// time than the rest of it; a worker thread writes each one while the run
// waits for the bus, so that the record adds next to nothing to the run.
#pragma once

#include <string>
#include <vector>

class PexDevice;

namespace DeviceRecords {

// Starts the worker. Signals stay with the program's own thread.
void start();
// Hands a device over; its record keeps its place in the order given.
void add(const PexDevice& device);
// Waits until every device handed over is written, ends the worker and
// gives the records (JSON objects) in order. Empty when it never started.
std::vector<std::string> finish();

}  // namespace DeviceRecords
