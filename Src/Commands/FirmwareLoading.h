// Loading the firmware file a command names, with the messages of a load
// that failed and of a firmware without one type plate.
//
// Internal to the commands library.
#pragma once

#include "Commands/RunFacts.h"
#include "Ground/Outcome.h"
#include "Params/Params.h"

#include "Firmware/Firmware.h"

#include <string>

class Firmware;
struct PlateSearch;

// Loads the HEX file at path into firmware; false after the message of the
// load's failure ("durevu: File open failure: ...", "durevu: HEX file ...:
// Size exceeded (16 MiB max).", "durevu: HEX text format failure.").
// Ok, or the outcome the printed failure names. The file's digest is taken
// when the run keeps a record (notes), or when asked for.
RunOutcome loadFirmwareFile(const std::string& path, Firmware& firmware, const RunFacts::Notes& notes);
RunOutcome loadFirmwareFile(const std::string& path, Firmware& firmware, FileDigest digest);

// Why a firmware has no one type plate: "durevu: No type plate found in
// binary.", or the ambiguous plates numbered one a line. Nothing when the
// search found exactly one.
// anonymous-firmware after a message, Ok when the plate is unique.
RunOutcome coutPlateSearchFailure(const PlateSearch& search);

// The one parameter of info and rename: takes <filename>, refuses any
// further word before the file is touched, loads the file and checks that
// it has one type plate (firmware.typePlate()). False after the message of
// whichever step failed.
RunOutcome loadNamedFirmware(const ArgList& args, RunFacts::Notes& notes, std::string& path, Firmware& firmware);
