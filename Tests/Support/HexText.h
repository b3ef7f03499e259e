// Hex text as the tests and fuzz targets write and read it themselves,
// apart from the program's codec, so that a fault in that codec cannot hide
// in the expected values as well.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr char HexDigits[] = "0123456789ABCDEF";

// The two upper-case digits of the low byte of value.
inline std::string hex2(unsigned value)
{
    return {HexDigits[(value >> 4) & 0x0F], HexDigits[value & 0x0F]};
}

// The bytes as upper-case digits, two a byte, nothing between them.
inline std::string hexOf(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (std::uint8_t byte : bytes)
        text += hex2(byte);
    return text;
}

// The characters of a text as upper-case digits, two a character.
inline std::string hexOf(const std::string& text)
{
    return hexOf(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The value of an upper-case hex digit; -1 for any other character.
inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
