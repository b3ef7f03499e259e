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
// Prints a message about the program: "durevu: <text>", as one line.
void coutMessage(const std::string& text);
// Prints text as it is, without a line end, and flushes it: the start of a
// line whose end follows once it is known, or a block of whole lines.
void coutText(const std::string& text);
// The system's error number (errno) of the first write to standard output
// that failed; 0 while every write succeeded. Once a write has failed,
// coutLine and coutText write nothing more: a reader that went away or a
// full disk would only get a later piece of the output with a hole before it.
int coutError();
// coutError() != 0: what was printed did not all arrive.
bool coutFailed();
// Ends a line that coutText began and nothing has ended yet; nothing
// otherwise. For a run that must stop in the middle of such a line.
void endOpenLine();
