// The parameter parsers and their diagnostics. A parser never trusts the
// standard conversions on their own: they skip white space, accept signs and
// stop at a NUL, so each word is checked to the last byte before its value is
// taken.
#include "Params/Params.h"

#include "Ground/Outcome.h"

#include "Ground/Characters.h"
#include "Ground/EscapedText.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// True when only white space stands at and behind p (p points into a NUL-terminated text).
bool onlySpaceFrom(const char* p)
{
    while (*p != '\0' && isSpace(*p))
        ++p;
    return *p == '\0';
}

// A command-line word never holds a NUL; a std::string can, and the C
// conversions would silently stop at it and accept the prefix.
bool hasNul(const std::string& word)
{
    return word.find('\0') != std::string::npos;
}

// The shared path of the unsigned parsers: no minus anywhere (strtoull would
// negate the value modulo 2^64), one optional suffix letter, at most 32 bits.
bool parseUnsigned(const std::string& word, int base, char suffix, unsigned& result)
{
    result = 0;
    if (hasNul(word) || word.find('-') != std::string::npos)
        return false;
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, base);
    if (end == begin || errno == ERANGE)
        return false;
    if (suffix != '\0' && std::tolower(static_cast<unsigned char>(*end)) == suffix)
        ++end;
    if (!onlySpaceFrom(end) || value > 0xFFFFFFFFull)
        return false;
    result = static_cast<unsigned>(value);
    return true;
}

std::string joinedWords(ArgList::const_iterator from, ArgList::const_iterator to)
{
    std::string text;
    for (; from != to; ++from)
        text += printEscaped(*from) + " ";
    return text;
}

}  // namespace

std::string lowerOf(const std::string& text)
{
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string trim(const std::string& text)
{
    std::size_t first = 0;
    while (first < text.size() && isSpace(text[first]))
        ++first;
    std::size_t last = text.size();
    while (last > first && isSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

bool parseChar(const std::string& word, UInt08& result)
{
    result = 0;
    const std::size_t size = word.size();
    std::size_t i = 0;
    while (i < size && isSpace(word[i]))
        ++i;
    const bool quoted = i < size && word[i] == '\'';
    if (quoted)
        ++i;
    // The NUL byte is the end of a C word; it cannot be given as a character.
    if (i == size || word[i] == '\0')
        return false;
    const char taken = word[i++];
    if (quoted) {
        if (i == size || word[i] != '\'')
            return false;
        ++i;
    }
    while (i < size && isSpace(word[i]))
        ++i;
    if (i != size)
        return false;
    result = static_cast<UInt08>(taken);
    return true;
}

bool parseDec(const std::string& word, int& result)
{
    result = 0;
    if (hasNul(word))
        return false;
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < -2147483648LL || value > 2147483647LL)
        return false;
    if (!onlySpaceFrom(end))
        return false;
    result = static_cast<int>(value);
    return true;
}

bool parseDec(const std::string& word, unsigned& result)
{
    return parseUnsigned(word, 10, '\0', result);
}

bool parseHex(const std::string& word, unsigned& result)
{
    return parseUnsigned(word, 16, 'h', result);
}

bool parseBin(const std::string& word, unsigned& result)
{
    return parseUnsigned(word, 2, 'b', result);
}

ParseVerdict parseAddress(const std::string& word, PexAddress& result)
{
    result = PexAddress(word);
    if (!result.isValid())
        return {};
    if (result.isBroadcast())
        return {false, failWith(RunOutcome::BadParameter, "Broadcast address (0) not allowed here.")};
    return {true, std::nullopt};
}

ParseVerdict parseLocation(const std::string& word, PexLocation& result)
{
    result = PexLocation();
    const std::string trimmed = trim(word);
    if (trimmed.empty() || (trimmed.back() != 'h' && trimmed.back() != 'H'))
        return {false, failWith(RunOutcome::BadParameter,
                                "Location: \"" + printEscaped(word) + "\", missing hex marker 'h'.")};
    result = PexLocation(word);
    return {result.isValid(), std::nullopt};
}

bool parseDec(const std::string& word, double& result)
{
    result = std::nan("");
    if (hasNul(word))
        return false;
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE || !onlySpaceFrom(end))
        return false;
    // strtod also takes "nan(chars)"; only the bare word nan is a number here.
    if (std::string(begin, static_cast<const char*>(end)).find('(') != std::string::npos)
        return false;
    result = value;
    return true;
}

RunOutcome coutInvalidParameter(const ArgList& args, const ArgList::const_iterator& at, const std::string& name)
{
    // A caller that passes the end has no word to show; the quotes stay empty
    // rather than reading past the list.
    const std::string word = at != args.end() ? printEscaped(*at) : std::string();
    return failLine(RunOutcome::BadParameter, std::string(ProgramName) + " " + joinedWords(args.begin(), at) +
                                                  "\"" + word + "\" : Invalid value for " + name);
}

RunOutcome coutMissingParameter(const ArgList& args, const std::string& name)
{
    return failLine(RunOutcome::BadParameter, std::string(ProgramName) + " " +
                                                  joinedWords(args.begin(), args.end()) + " ...? : " + name +
                                                  " missing.");
}

RunOutcome coutUnexpectedParameter(const ArgList& args)
{
    if (args.empty())
        return RunOutcome::BadParameter;
    return failWith(RunOutcome::BadParameter, "Unexpected parameter: \"" + printEscaped(args.back()) + "\".");
}
