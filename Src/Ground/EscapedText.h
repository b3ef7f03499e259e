// Bytes that came from outside (a device, the wire, the command line) made
// safe for a terminal.
#pragma once

#include <string>
#include <string_view>

// The bytes with every control character (00h to 1Fh and 7Fh) written as
// "\xNN" with two upper-case hex digits, so that a device cannot end a line,
// move the cursor or start a terminal control sequence in what we print. All
// other bytes, UTF-8 sequences and 80h to FFh included, pass unchanged.
std::string printEscaped(std::string_view bytes);
// The same, and a backslash written as "\x5C" too, so that a record of the
// wire (the trace) can be read back byte for byte: a device that sends the
// four characters \x41 is then told apart from one that sends the byte 41h.
std::string printRecorded(std::string_view bytes);
