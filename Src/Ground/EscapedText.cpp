/*
 * Copies bytes to text, replacing control characters with hex escapes; the two public functions
 * differ only in whether a backslash is escaped.
 */
#include "Ground/EscapedText.h"

#include "Ground/Characters.h"

namespace {

std::string escape(std::string_view bytes, bool backslashToo)
{
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, E9h would be negative and pass for a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (backslashToo && c == '\\')) {
            text += "\\x";
            // High digit first: 0Ah becomes \x0A.
            text += HexDigits[byte >> 4];
            text += HexDigits[byte & 0x0F];
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

std::string printEscaped(std::string_view bytes)
{
    return escape(bytes, false);
}

std::string printRecorded(std::string_view bytes)
{
    return escape(bytes, true);
}
