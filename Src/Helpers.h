// Shared helpers of the command handlers: parameter parsers and their
// diagnostics, the value formats, the number texts and the device line.
//
// Parsers return true when they accept the word and write their result
// through the reference; on rejection the result is reset (see each one) and
// nothing is printed, except where noted. Every line printed goes to
// standard output, ends with a newline and is flushed.
#pragma once

#include "Ground.h"
#include "RavUze/PexTypes.h"

#include <list>
#include <string>

// The command-line words behind the program name, the command word first.
using ArgList = std::list<std::string>;

// Copy of the text with every byte passed through tolower.
std::string lowerOf(const std::string& text);
// The text without leading and trailing white space (isspace).
std::string trim(const std::string& text);

// One character, bare or in single quotes ("A", "'A'", "' '", "'''"). Result 0 on rejection.
bool parseChar(const std::string& word, UInt08& result);
// Signed decimal in the 32-bit range; blanks around and a sign allowed. Result 0 on rejection.
bool parseDec(const std::string& word, int& result);
// Unsigned decimal up to 4294967295; no minus sign anywhere. Result 0 on rejection.
bool parseDec(const std::string& word, unsigned& result);
// Hexadecimal up to FFFFFFFF, optional 0x prefix and h suffix. Result 0 on rejection.
bool parseHex(const std::string& word, unsigned& result);
// Binary up to 32 significant bits, optional b suffix. Result 0 on rejection.
bool parseBin(const std::string& word, unsigned& result);
// A valid, non-broadcast address. Prints the broadcast message for net or device 0.
bool parseAddress(const std::string& word, PexAddress& result);
// A valid location written with the hex marker h. Prints the missing-marker message.
bool parseLocation(const std::string& word, PexLocation& result);
// A decimal or hexadecimal floating-point number, inf or nan, blanks around.
// Result NaN on rejection; overflow and underflow are rejected.
bool parseDec(const std::string& word, double& result);

// "durevu <words before> \"<word>\" : Invalid value for <name>"; at must point into args.
void coutInvalidParameter(const ArgList& args, const ArgList::const_iterator& at, const std::string& name);
// "durevu <words>  ...? : <name> missing."
void coutMissingParameter(const ArgList& args, const std::string& name);
// "durevu: Unexpected parameter: \"<last word>\"."; nothing for an empty list.
void coutUnexpectedParameter(const ArgList& args);

// Kind of value a format describes; Fix1..Fix6 hold the number times 10^N.
enum class FormatType : int {
    UInt = 0, SInt = 1, Hex = 2, Bin = 3,
    Fix1 = 4, Fix2 = 5, Fix3 = 6, Fix4 = 7, Fix5 = 8, Fix6 = 9,
    Float = 10, Char = 11, Text = 12,
};

// Digits after the decimal point of a fixpoint text (1..6).
using FixPType = int;

struct Format {
    std::string name;
    FormatType type = FormatType::UInt;
    int width = 1;  // bytes per value on the bus; 0 for text
};

// The 43 formats: rows 4 * type + (width - 1) for the integer and fixpoint
// kinds, then float, char and text. Row 0 ("ui_1") is the default.
inline constexpr int FormatCount = 43;
extern const Format formatTable[FormatCount];

// Looks the word up (exact case). Prints the byte-width messages for a stem
// without width or a bad width digit. On failure the record is unchanged.
bool parseFormat(const std::string& word, Format& format);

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
