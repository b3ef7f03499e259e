// The walk is written against the grammar of JSON text (RFC 8259) and the
// well-formed UTF-8 byte sequences (RFC 3629), which is what the library
// checks too.
#include "Report/JsonScanner.h"

#include "Ground/Characters.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace JsonScan {

namespace {

using Json = nlohmann::json;

// The bytes that run on in a string without a closer look: printable ASCII
// and DEL, but not the quote or the backslash.
constexpr auto Plain = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c)
        table[static_cast<std::size_t>(c)] = true;
    table['"'] = false;
    table['\\'] = false;
    return table;
}();

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Four hex digits at text (which has them) as a code unit; -1 when one is
// no hex digit.
long codeUnit(const char* text)
{
    long unit = 0;
    for (int k = 0; k < 4; ++k) {
        const int digit = hexDigitValue(text[k]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool inRange(const char* at, unsigned char low, unsigned char high)
{
    const auto c = static_cast<unsigned char>(*at);
    return c >= low && c <= high;
}

}  // namespace

Scanner::Scanner(std::string_view text) : p(text.data()), end(text.data() + text.size())
{
    // The library reads a NUL byte as the end of its input: what follows it
    // is never looked at, and a text cut short there is incomplete.
    if (const void* nul = std::memchr(p, '\0', text.size()))
        end = static_cast<const char*>(nul);
    if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
}

bool Scanner::string()
{
    if (p >= end || *p != '"')
        return false;
    ++p;
    for (;;) {
        // Most bytes of a string are nothing special: passed over in a
        // tight loop.
        while (p < end && Plain[static_cast<unsigned char>(*p)])
            ++p;
        if (p >= end)
            return false;
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            ++p;
            return true;
        }
        if (c == '\\') {
            if (!escape())
                return false;
        } else if (c < 0x20 || !utf8())
            return false;
    }
}

bool Scanner::escape()
{
    if (end - p < 2)
        return false;
    if (std::strchr("\"\\/bfnrt", p[1]) != nullptr && p[1] != '\0') {
        p += 2;
        return true;
    }
    if (p[1] != 'u' || end - p < 6)
        return false;
    const long unit = codeUnit(p + 2);
    p += 6;
    if (unit >= 0xDC00 && unit <= 0xDFFF)
        return false;  // the second half of a pair without its first
    if (unit < 0xD800 || unit > 0xDBFF)
        return unit >= 0;
    // The first half of a pair: the second must follow at once.
    if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
        return false;
    const long second = codeUnit(p + 2);
    p += 6;
    return second >= 0xDC00 && second <= 0xDFFF;
}

bool Scanner::utf8()
{
    // p is at a byte from 0x80 up: the lead of a sequence, with the ranges
    // its continuation bytes may take.
    const auto lead = static_cast<unsigned char>(*p);
    int more = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        more = 1;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        if (lead == 0xE0)
            low = 0xA0;  // overlong below
        else if (lead == 0xED)
            high = 0x9F;  // the surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;  // above U+10FFFF
    } else
        return false;
    if (end - p <= more || !inRange(p + 1, low, high))
        return false;
    for (int k = 2; k <= more; ++k)
        if (!inRange(p + k, 0x80, 0xBF))
            return false;
    p += 1 + more;
    return true;
}

bool Scanner::literal(const char* word)
{
    const std::size_t length = std::strlen(word);
    if (static_cast<std::size_t>(end - p) < length || std::memcmp(p, word, length) != 0)
        return false;
    p += length;
    return true;
}

bool Scanner::number()
{
    const char* start = p;
    if (p < end && *p == '-')
        ++p;
    if (p >= end || !isDigit(*p))
        return false;
    const char* integer = p;
    if (*p == '0')
        ++p;
    else
        while (p < end && isDigit(*p))
            ++p;
    const std::size_t integerDigits = static_cast<std::size_t>(p - integer);
    if (p < end && *p == '.') {
        ++p;
        if (p >= end || !isDigit(*p))
            return false;
        while (p < end && isDigit(*p))
            ++p;
    }
    bool exponent = false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        exponent = true;
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        if (p >= end || !isDigit(*p))
            return false;
        while (p < end && isDigit(*p))
            ++p;
    }
    // The library refuses a number beyond a double's range: only one with
    // an exponent or more than 308 digits before its point can be.
    if (!exponent && integerDigits <= 308)
        return true;
    const std::string text(start, p);
    return std::isfinite(std::strtod(text.c_str(), nullptr));
}

bool Scanner::memberKey(std::string_view& key)
{
    const char* keyStart = p;
    if (!string())
        return false;
    key = std::string_view(keyStart + 1, static_cast<std::size_t>(p - keyStart - 2));
    skipSpace();
    if (p >= end || *p != ':')
        return false;
    ++p;
    skipSpace();
    return true;
}

bool Scanner::value()
{
    // The closing brackets of the containers that p is inside within the
    // value, the innermost last: nesting costs a byte each, not a frame of
    // the stack.
    std::string open;
    std::string_view key;
    for (;;) {
        // p is where a value must begin.
        if (p >= end)
            return false;
        const char c = *p;
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++p;
            skipSpace();
            if (p < end && *p == close)
                ++p;
            else {
                open.push_back(close);
                if (open.size() >= MaxDepth)
                    return false;
                if (close == '}' && !memberKey(key))
                    return false;
                continue;
            }
        } else if (!(c == '"'   ? string()
                     : c == 't' ? literal("true")
                     : c == 'f' ? literal("false")
                     : c == 'n' ? literal("null")
                                : number()))
            return false;
        // A value ended: its container closes, or the next item follows.
        for (;;) {
            if (open.empty())
                return true;
            skipSpace();
            if (p >= end)
                return false;
            if (*p == open.back()) {
                ++p;
                open.pop_back();
                continue;
            }
            if (*p != ',')
                return false;
            ++p;
            skipSpace();
            if (open.back() == '}' && !memberKey(key))
                return false;
            break;
        }
    }
}

bool isValue(std::string_view text)
{
    Scanner scan(text);
    scan.skipSpace();
    if (!scan.value())
        return false;
    scan.skipSpace();
    return scan.p == scan.end;
}

bool parseValue(std::string_view span, Json& value)
{
    value = Json::parse(span.begin(), span.end(), nullptr, false);
    return !value.is_discarded();
}

bool isPlainString(std::string_view span)
{
    if (span.size() < 2 || span.front() != '"')
        return false;
    for (std::size_t k = 1; k + 1 < span.size(); ++k) {
        const auto c = static_cast<unsigned char>(span[k]);
        if (c < 0x20 || c > 0x7E || c == '\\' || c == '"')
            return false;
    }
    return true;
}

bool takeText(std::string_view span, std::string& text)
{
    if (isPlainString(span)) {
        text.assign(span.data() + 1, span.size() - 2);
        return true;
    }
    Json value;
    if (!parseValue(span, value))
        return false;
    if (value.is_null())
        return true;
    if (!value.is_string())
        return false;
    text = value.get<std::string>();
    return true;
}

namespace {

bool takeInteger(const Json& value, std::optional<long long>& number)
{
    if (value.is_null())
        return true;
    if (!value.is_number_integer())
        return false;
    number = value.get<long long>();
    return true;
}

}  // namespace

bool takeInteger(std::string_view span, std::optional<long long>& number)
{
    // Small plain numbers, most of them, are read at once.
    if (!span.empty() && span.size() <= 15 && span.find_first_not_of("0123456789") == std::string_view::npos
        && (span.size() == 1 || span[0] != '0')) {
        long long value = 0;
        for (char c : span)
            value = value * 10 + (c - '0');
        number = value;
        return true;
    }
    Json value;
    return parseValue(span, value) && takeInteger(value, number);
}

bool takeBool(std::string_view span, std::optional<bool>& flag)
{
    Json value;
    if (!parseValue(span, value))
        return false;
    if (value.is_boolean())
        flag = value.get<bool>();
    return value.is_boolean() || value.is_null();
}

}  // namespace JsonScan
