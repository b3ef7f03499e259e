// The record reader's walk over JSON text: where each member's value lies,
// without building anything, so that only the values the report shows are
// read by the JSON library. The walk takes exactly the text that the library
// takes (the number grammar, numbers that overflow a double refused,
// escapes with their surrogates paired, UTF-8 without overlong forms,
// surrogates or code points above U+10FFFF, a byte order mark at the start
// of the text, a NUL byte as the end of the text), so that a line is a
// record for both or for neither;
// Fuzz/FuzzRecordScan.cpp holds the two against each other. One rule is our
// own: nesting deeper than any record has is no record (MaxDepth). The walk
// needs no recursion, so even a line of brackets alone costs no stack.
//
// Internal to the report library.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace JsonScan {

// A value may lie inside this many containers at most, those of the line
// it stands in counted: a record's members lie inside one.
inline constexpr std::size_t MaxDepth = 32;

class Scanner {
public:
    // A text that begins with a byte order mark is walked from behind it,
    // and ends at its first NUL byte.
    explicit Scanner(std::string_view text);

    const char* p;
    const char* end;

    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    // Each of these walks one thing from p on, leaving p behind it; false
    // when the text there is no such thing (p is then anywhere).
    bool string();
    bool literal(const char* word);
    bool number();
    // Any value that lies inside one container (a record's member value,
    // an array's element) and within MaxDepth.
    bool value();
    // A member's key and its colon, with the space around them; key is the
    // text between the quotes, escapes unread.
    bool memberKey(std::string_view& key);

    // An object (keyed) or an array from its opening bracket on. Every item
    // goes to take(key, value span), the key empty in an array; false when
    // the container is malformed or take refuses an item.
    template <typename Take>
    bool container(bool keyed, Take take)
    {
        const char close = keyed ? '}' : ']';
        ++p;
        skipSpace();
        if (p < end && *p == close) {
            ++p;
            return true;
        }
        for (;;) {
            skipSpace();
            std::string_view key;
            if (keyed && !memberKey(key))
                return false;
            const char* valueStart = p;
            if (!value() || !take(key, std::string_view(valueStart, static_cast<std::size_t>(p - valueStart))))
                return false;
            skipSpace();
            if (p >= end)
                return false;
            if (*p == close) {
                ++p;
                return true;
            }
            if (*p != ',')
                return false;
            ++p;
        }
    }

private:
    bool escape();
    bool utf8();
};

// True when text is one JSON value, with nothing but space around it.
bool isValue(std::string_view text);

// Walks the members of the object (Keyed) or the elements of the array in
// span, calling take(key, value span) or take(value span) for each, in
// order; false when span is no such container or take refuses an item. The
// keys the report looks for are plain ASCII, so a key with an escape
// matches none.
template <bool Keyed, typename Take>
bool forEachItem(std::string_view span, Take take)
{
    Scanner scan(span);
    scan.skipSpace();
    if (scan.p >= scan.end || *scan.p != (Keyed ? '{' : '['))
        return false;
    const bool whole = scan.container(Keyed, [&take](std::string_view key, std::string_view value) {
        if constexpr (Keyed)
            return take(key, value);
        else
            return take(value);
    });
    scan.skipSpace();
    return whole && scan.p == scan.end;
}

template <typename Take>
bool forEachMember(std::string_view span, Take take)
{
    return forEachItem<true>(span, take);
}

template <typename Take>
bool forEachElement(std::string_view span, Take take)
{
    return forEachItem<false>(span, take);
}

inline bool isNull(std::string_view span)
{
    return span == "null";
}

// The library's reading of one value; false when span is none.
bool parseValue(std::string_view span, nlohmann::json& value);

// A string of printable ASCII without escapes, which reads as its bytes.
bool isPlainString(std::string_view span);

// A text field: a string, or null for none (text stays as it was).
bool takeText(std::string_view span, std::string& text);
// An integer, or null for none.
bool takeInteger(std::string_view span, std::optional<long long>& number);
// true or false, or null for none.
bool takeBool(std::string_view span, std::optional<bool>& flag);

}  // namespace JsonScan
