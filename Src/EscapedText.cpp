/*
 * Copies text for printing, with control bytes and 7Fh turned into \x and two hex digits: a TAB
 * becomes \x09.
 */
#include "EscapedText.h"

#include "Characters.h"

std::string printEscaped(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, bytes from 80h would be negative and pass for control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            text += "\\x";
            text += HexDigits[byte >> 4];
            text += HexDigits[byte & 0x0F];
        } else {
            text += c;
        }
    }
    return text;
}
