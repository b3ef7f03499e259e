// What a character is to the parsers and printers: the digits of hexadecimal
// text both ways, and white space.
#pragma once

#include <cctype>

// The upper-case digits of hexadecimal text, indexed by their value (the
// binary digits are its first two).
inline constexpr char HexDigits[] = "0123456789ABCDEF";
