// The command-line parameter parsers and their diagnostics.
//
// Who prints: parsers return true when they accept the word and write their
// result through the reference; on rejection the result is reset (see each
// one) and the caller reports the word (coutInvalidParameter). Two parsers
// print a line of their own on top, because only they know the particular
// fault: parseAddress the broadcast message, parseLocation the
// missing-marker message. The three cout* diagnostics print by design: they
// are the one place each of those lines is made. Every line printed goes to
// standard output, ends with a newline and is flushed; the words it quotes
// are shown through printEscaped, so that an argument cannot add a line or
// reach the terminal as a control sequence.
#pragma once

#include "Ground/Outcome.h"

#include "Ground/Ground.h"
#include "Values/PexTypes.h"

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
// A valid, non-broadcast address. Prints the broadcast message for net or
// device 0 itself, and names its outcome: the caller's invalid-value line
// would not say why.
ParseVerdict parseAddress(const std::string& word, PexAddress& result);
// A valid location written with the hex marker h. Prints the missing-marker
// message itself, the one fault of a location the caller cannot tell, and
// names its outcome.
ParseVerdict parseLocation(const std::string& word, PexLocation& result);
// A decimal or hexadecimal floating-point number, inf or nan, blanks around.
// Result NaN on rejection; overflow and underflow are rejected.
bool parseDec(const std::string& word, double& result);

// "durevu <words before> \"<word>\" : Invalid value for <name>"; at must point into args.
RunOutcome coutInvalidParameter(const ArgList& args, const ArgList::const_iterator& at, const std::string& name);
// "durevu <words>  ...? : <name> missing."
RunOutcome coutMissingParameter(const ArgList& args, const std::string& name);
// "durevu: Unexpected parameter: \"<last word>\"."; nothing for an empty list.
RunOutcome coutUnexpectedParameter(const ArgList& args);
