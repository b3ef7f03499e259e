// Writing one firmware into one device: what upload does once it knows the
// file, the link and the address, and what update does for each device of
// its plan.
//
// Internal to the commands library.
#pragma once

#include "Commands/RunFacts.h"
#include "Ground/Outcome.h"
#include "RavUze/RavUze.h"

#include <string>

class Firmware;

// Memory addresses become bus locations by keeping their low 24 bits. Two
// segments that land on the same locations would overwrite each other in the
// device, so such a firmware cannot be uploaded intact.
bool locationsOverlap(const Firmware& firmware);

// Reads the device's plate, refuses a silent device behind a gateway in its
// loader, compares the plates (force overrides a mismatch), switches the
// device into its loader, writes every segment with its repeats, starts the
// application and checks the plate it then reports. Prints every message of
// the way; filename is the file's name as the user gave it. The outcome of
// the upload: programmed, forced, up-to-date, or the failure it printed.
RunOutcome uploadToDevice(RavUze& client, const PexAddress& address, const Firmware& firmware,
                          const std::string& filename, bool force, RunFacts::Notes& notes);
