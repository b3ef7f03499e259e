// The value formats of the read and write commands, the number texts and
// the device line.
//
// Every line printed goes to standard output, ends with a newline and is
// flushed.
#pragma once

#include "Ground/Ground.h"
#include "Ground/Outcome.h"
#include "Values/PexTypes.h"

#include <string>

// Kind of value a format describes; Fix1..Fix6 hold the number times 10^N.
enum class FormatType : int {
    UInt = 0, SInt = 1, Hex = 2, Bin = 3,
    Fix1 = 4, Fix2 = 5, Fix3 = 6, Fix4 = 7, Fix5 = 8, Fix6 = 9,
    Float = 10, Char = 11, Text = 12,
};

// Digits after the decimal point of a fixpoint text (1..6).
using FixPType = int;

// The decimals of a fixpoint kind: 1 for Fix1 .. 6 for Fix6; 0 for every
// other kind.
FixPType fixpointDecimals(FormatType type);

struct Format {
    std::string name;
    FormatType type = FormatType::UInt;
    int width = 1;  // bytes per value on the bus; 0 for text
};

// The 43 formats: rows 4 * type + (width - 1) for the integer and fixpoint
// kinds, then float, char and text. Row 0 ("ui_1") is the default.
inline constexpr int FormatCount = 43;
extern const Format formatTable[FormatCount];

// Looks the word up (exact case). On failure the record is unchanged. The
// one printer among the formats' parsers, by design: it prints the
// byte-width message for a stem without width or a bad width digit, since
// only the table walk knows which of the two a word is; any other unknown
// word prints nothing here and the caller reports it. A rejection it
// explained carries the outcome its message named.
ParseVerdict parseFormat(const std::string& word, Format& format);

// Upper-case hex digits, zero-padded to at least digits (clamped 0..20); "0" for zero.
std::string printHex(unsigned value, int digits);
// Binary digits, zero-padded to at least digits (clamped 0..70).
std::string printBin(unsigned value, int digits);
// Fixpoint text of a value that holds a number times 10^decimals.
std::string printDec(int value, FixPType decimals);
// Right-aligned in width (clamped 0..21); the sign stands before zero fill, after other fill.
std::string printDec(int value, int width, char fill);
std::string printDec(unsigned value, int width, char fill);
// Fixed-point text rounded from the exact binary value, ties to even;
// decimals clamped to 0..10, PexInvalid selects 6.
std::string printDec(double value, int decimals = PexInvalid);

// Prints the one-line text of a device.
void coutPexDevice(const PexDevice& device);
