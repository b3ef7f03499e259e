#include "EscapedText.h"

std::string printEscaped(std::string_view bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            text += "\\x";
            text += Digits[byte >> 4];
            text += Digits[byte & 0x0F];
        } else {
            text += c;
        }
    }
    return text;
}
