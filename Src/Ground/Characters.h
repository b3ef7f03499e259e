// What a character is to the parsers and printers: the digits of hexadecimal
// text both ways, and white space.
#pragma once

#include <cctype>

// The upper-case digits of hexadecimal text, indexed by their value (the
// binary digits are its first two).
inline constexpr char HexDigits[] = "0123456789ABCDEF";

namespace CharactersDetail {
// Looked up, not tested: a 16 MiB HEX file runs millions of digits through it.
struct HexValues {
    signed char value[256];
    constexpr HexValues() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = -1;
        for (int c = '0'; c <= '9'; ++c)
            value[c] = static_cast<signed char>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) {
            value[c] = static_cast<signed char>(c - 'A' + 10);
            value[c + 'a' - 'A'] = static_cast<signed char>(c - 'A' + 10);
        }
    }
};
inline constexpr HexValues hexValues;
}  // namespace CharactersDetail

// The value 0..15 of a hexadecimal digit (0-9, A-F, a-f); -1 for any other
// character.
constexpr int hexDigitValue(char c)
{
    return CharactersDetail::hexValues.value[static_cast<unsigned char>(c)];
}

// White space as the standard conversions skip it (blank, TAB, LF, VT, FF,
// CR); safe for bytes 80h..FFh, on which isspace of a plain char is
// undefined.
inline bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
