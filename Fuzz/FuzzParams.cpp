// Every command-line parser on arbitrary words, each against a plain
// reference reading of its rules: no word may crash a parser, and none may
// be accepted with another value than the rules give.
#include "Formats/Formats.h"
#include "Params/Params.h"
#include "FuzzSupport.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

namespace {

bool isSpace(char c)
{
    // isspace is undefined for a negative char, hence the cast.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Above every base in use, so the test against the base alone ends a run of digits.
    return 99;
}

// Blanks, a sign, digits of the base (after an optional 0x for 16), an
// optional suffix letter, blanks. Values are capped to stay clear of overflow.
std::optional<std::int64_t> referenceNumber(const std::string& word, int base, char suffix, bool allowMinus)
{
    std::size_t i = 0;
    while (i < word.size() && isSpace(word[i]))
        ++i;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
        negative = word[i] == '-';
        if (negative && !allowMinus)
            return std::nullopt;
        ++i;
    }
    // The prefix is skipped only when a hex digit follows. In a bare 0x the 0 is read as the
    // number, and the x left over refuses the word.
    if (base == 16 && i + 2 < word.size() + 0 && word[i] == '0' && (word[i + 1] == 'x' || word[i + 1] == 'X') &&
        digitValue(word[i + 2]) < 16)
        i += 2;
    std::size_t first = i;
    std::int64_t value = 0;
    while (i < word.size() && digitValue(word[i]) < base) {
        // From 2^40 on the value stops growing while the digits are still consumed. Such a value
        // lies beyond every 32-bit range, so the callers refuse it, and one more step from below
        // the cap stays far inside 64 bits.
        if (value < (std::int64_t{1} << 40))
            value = value * base + digitValue(word[i]);
        ++i;
    }
    // A word without digits is no number, be it empty, a lone sign or just the suffix.
    if (i == first)
        return std::nullopt;
    // The suffix must be given in lower case; the word may have either, so both 1Fh and 1FH read
    // as 31.
    if (suffix != 0 && i < word.size() && std::tolower(static_cast<unsigned char>(word[i])) == suffix)
        ++i;
    while (i < word.size() && isSpace(word[i]))
        ++i;
    // Leftovers refuse the whole word, as in 12 3, where the loop above stops at the 3.
    if (i != word.size())
        return std::nullopt;
    return negative ? -value : value;
}

// An accepted word must give exactly the reference value, and a refused one must come with 0. The
// reference may be empty or beyond 32 bits; both mean refusal.
void checkUnsigned(const char* name, bool accepted, unsigned got, std::optional<std::int64_t> want)
{
    bool wanted = want && *want >= 0 && *want <= 0xFFFFFFFFLL;
    if (accepted != wanted)
        fuzzFail(std::string(name) + " acceptance");
    if (accepted ? got != static_cast<unsigned>(*want) : got != 0)
        fuzzFail(std::string(name) + " value");
}

void checkNumbers(const std::string& word)
{
    bool hasMinus = word.find('-') != std::string::npos;
    unsigned u = 7;
    checkUnsigned("parseDec(unsigned)", parseDec(word, u), u,
                  hasMinus ? std::nullopt : referenceNumber(word, 10, 0, false));
    checkUnsigned("parseHex", parseHex(word, u), u, hasMinus ? std::nullopt : referenceNumber(word, 16, 'h', false));
    checkUnsigned("parseBin", parseBin(word, u), u, hasMinus ? std::nullopt : referenceNumber(word, 2, 'b', false));

    // Starts at 7 so that a parser leaving the result untouched on refusal is caught: it has to
    // write 0.
    int s = 7;
    bool accepted = parseDec(word, s);
    auto want = referenceNumber(word, 10, 0, true);
    bool wanted = want && *want >= INT32_MIN && *want <= INT32_MAX;
    if (accepted != wanted || (accepted ? s != *want : s != 0))
        fuzzFail("parseDec(int)");
}

// The rule is one character, bare or between single quotes, with blanks allowed around it. Leading
// blanks are skipped first, so a blank itself can only be given in quotes.
void checkChar(const std::string& word)
{
    std::size_t i = 0;
    while (i < word.size() && isSpace(word[i]))
        ++i;
    std::optional<UInt08> want;
    std::size_t next = i;
    if (i < word.size() && word[i] == '\'') {
        // Only the places of the two quotes count, so three quotes in a row mean the quote
        // character. An opening quote without its partner two places on leaves want empty, and the
        // word is refused.
        if (i + 2 < word.size() && word[i + 2] == '\'') {
            want = static_cast<UInt08>(word[i + 1]);
            next = i + 3;
        }
    } else if (i < word.size()) {
        want = static_cast<UInt08>(word[i]);
        next = i + 1;
    }
    while (want && next < word.size() && isSpace(word[next]))
        ++next;
    if (want && next != word.size())
        want.reset();
    UInt08 got = 7;
    bool accepted = parseChar(word, got);
    if (accepted != want.has_value() || got != (want ? *want : 0))
        fuzzFail("parseChar");
}

void checkAddressAndLocation(const std::string& word)
{
    PexAddress address;
    bool accepted = parseAddress(word, address);
    std::optional<PexAddress> want;
    // Split at the first point; a second one stays in the device part and refuses it, as in 1.2.3.
    // Each part may have its own blanks and sign, but a negative number falls out of 1..255, and
    // the pair 255.255 is refused as well.
    std::size_t dot = word.find('.');
    if (dot != std::string::npos) {
        auto net = referenceNumber(word.substr(0, dot), 10, 0, true);
        auto dev = referenceNumber(word.substr(dot + 1), 10, 0, true);
        if (net && dev && *net >= 1 && *net <= 255 && *dev >= 1 && *dev <= 255 && !(*net == 255 && *dev == 255))
            want = PexAddress(static_cast<int>(*net), static_cast<int>(*dev));
    }
    if (accepted != want.has_value() || (want && address != *want))
        fuzzFail("parseAddress");

    // Locations have no full reference reading here, only properties: an accepted word ends in h
    // or H, its value fits 24 bits, and its printed form with an h added parses back to the same
    // location.
    PexLocation location;
    accepted = parseLocation(word, location);
    std::string trimmed = trim(word);
    if (accepted && (trimmed.empty() || std::tolower(static_cast<unsigned char>(trimmed.back())) != 'h'))
        fuzzFail("parseLocation accepted a word without marker");
    if (accepted != location.isValid() || (accepted && (int(location) < 0 || int(location) > 0xFFFFFF)))
        fuzzFail("parseLocation result");
    if (accepted && PexLocation(location.toString() + "h") != location)
        fuzzFail("parseLocation round trip");
}

void checkFormat(const std::string& word)
{
    // Marker values: a refused word must leave the name and width of the record as they were.
    Format format{"unchanged", FormatType::Text, 99};
    bool accepted = parseFormat(word, format);
    bool known = false;
    for (const Format& row : formatTable)
        known = known || row.name == word;
    if (accepted != known)
        fuzzFail("parseFormat acceptance");
    if (accepted ? format.name != word : format.name != "unchanged" || format.width != 99)
        fuzzFail("parseFormat record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CoutCapture quiet;
    // A command-line word holds no NUL byte.
    std::string word(reinterpret_cast<const char*>(data), size);
    word = word.substr(0, word.find('\0'));
    checkNumbers(word);
    checkChar(word);
    checkAddressAndLocation(word);
    checkFormat(word);
    // Lowering the case must map each character to one character, whatever bytes the word holds.
    if (lowerOf(word).size() != word.size())
        fuzzFail("lowerOf length");
    return 0;
}
