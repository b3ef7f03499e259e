// What every layer uses: the byte types, the program's name and version, and the printed line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using UInt08 = std::uint8_t;
using ByteVector = std::vector<UInt08>;

// The program name that begins every message.
inline constexpr const char* ProgramName = "durevu";
// The program's version, shown in the banner and in the trace: the project
// version of the build, which the package carries too.
inline constexpr const char* ProgramVersion = DUREVU_VERSION;

// Prints one line and flushes it.
void coutLine(const std::string& text);
// Prints the start of a line whose end follows later (an upload's progress
// line) and flushes it.
void coutPart(const std::string& text);
// Ends a line that coutPart began and nothing has ended yet; nothing
// otherwise. For a run that must stop in the middle of such a line.
void endOpenLine();
