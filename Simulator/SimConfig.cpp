// The bus configuration text: one statement a line, devices as blocks.
// The grammar is documented in Simulator/README.md.
#include "GatewaySim.h"
#include "SimBus.h"

#include <set>
#include <string_view>

namespace gwsim {

namespace {

using detail::parseHexText;
using detail::splitWords;

// The result is a view into the caller's text, not a copy. A carriage return is stripped at the
// end only, which lets files with CR LF line ends parse like those with LF.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Takes digits only, so a sign or a blank refuses the word, while leading zeros pass ("007" gives
// 7). The value may already be changed when the result is false.
bool parseDecimal(std::string_view word, long max, long& value)
{
    // Nine digits reach at most 999,999,999, so the sum below cannot overflow even a 32-bit long;
    // the range is then checked once, at the end.
    if (word.empty() || word.size() > 9) return false;
    value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= max;
}

// "26.7": decimal net and device number, each 1..255, not 255.255.
bool parseAddressWord(std::string_view word, Address& address)
{
    // Splits at the first dot. For "26.7.1" the second part is "7.1", which parseDecimal refuses
    // at its dot; "26." leaves an empty part, refused as well.
    std::size_t dot = word.find('.');
    long net = 0;
    long dev = 0;
    if (dot == std::string_view::npos || !parseDecimal(word.substr(0, dot), 255, net) ||
        !parseDecimal(word.substr(dot + 1), 255, dev))
        return false;
    if (net == 0 || dev == 0 || (net == 255 && dev == 255)) return false;
    address = {static_cast<int>(net), static_cast<int>(dev)};
    return true;
}

// "FFFFF0" or "FFFFF0h": one to six hex digits.
bool parseLocationWord(std::string_view word, int& location)
{
    // No hex digit is an h, so the suffix is unambiguous. A lone "h" becomes empty and is refused
    // by the next line.
    if (!word.empty() && (word.back() == 'h' || word.back() == 'H')) word.remove_suffix(1);
    if (word.empty() || word.size() > 6) return false;
    location = 0;
    for (char c : word) {
        const int digit = detail::hexValue(c);
        if (digit < 0) return false;
        location = location * 16 + digit;
    }
    return true;
}

// Hex bytes, blanks between them allowed ("A9 01 70" or "A90170").
bool parseHexWords(const std::vector<std::string_view>& words, std::size_t from, Bytes& bytes)
{
    // The words are joined before they are paired into bytes, so blanks need not fall on byte
    // borders: "1 23 4" reads as 12 34. Only the total number of digits has to be even.
    std::string joined;
    for (std::size_t i = from; i < words.size(); ++i) joined += words[i];
    return !joined.empty() && parseHexText(joined, bytes);
}

// The text form "A90170 V1.0 B90060", or the seven bytes in hex.
bool parsePlateWords(const std::vector<std::string_view>& words, std::size_t from, Plate& plate)
{
    // Rejoining with single blanks evens out tabs and runs of blanks between the words.
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (!text.empty()) text += ' ';
        text += words[i];
    }
    if (detail::parsePlateText(text, plate)) return true;
    Bytes bytes;
    // The length has to match exactly before the copy, because the copy writes as many bytes as
    // were parsed into the fixed-size plate.
    if (!parseHexWords(words, from, bytes) || bytes.size() != plate.size()) return false;
    std::copy(bytes.begin(), bytes.end(), plate.begin());
    return true;
}

// Matches the exact lower-case word and leaves kind untouched when there is none.
bool parseFaultKind(std::string_view word, FaultKind& kind)
{
    static const std::pair<std::string_view, FaultKind> Kinds[] = {
        {"drop", FaultKind::Drop},         {"stall", FaultKind::Stall}, {"garbage", FaultKind::Garbage},
        {"badcrc", FaultKind::BadCrc},     {"nonframe", FaultKind::NonFrame}, {"close", FaultKind::Close},
        {"short", FaultKind::Short},       {"long", FaultKind::Long},   {"badaddress", FaultKind::BadAddress},
        {"otheraddress", FaultKind::OtherAddress}, {"otherlocation", FaultKind::OtherLocation},
        {"blank", FaultKind::Blank},       {"late", FaultKind::Late}};
    for (const auto& [name, value] : Kinds)
        if (word == name) {
            kind = value;
            return true;
        }
    return false;
}

// Leaves access untouched for an unknown word; fault() relies on this to keep the rule's default
// when no access word is given.
bool parseAccess(std::string_view word, Access& access)
{
    static const std::pair<std::string_view, Access> Accesses[] = {
        {"any", Access::Any}, {"read", Access::Read}, {"write", Access::Write}, {"query", Access::Query}};
    for (const auto& [name, value] : Accesses)
        if (word == name) {
            access = value;
            return true;
        }
    return false;
}

std::string quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

// Reads the text line by line into result: run() cuts the lines, statement() picks the handler by
// the first word, and device settings go to the block opened last. The first failure ends the
// parse. Nothing resets the members, so each parse needs a fresh Parser.
class Parser {
public:
    bool run(const std::string& text, Config& config, std::string& error);

private:
    bool statement(std::string_view line);
    bool setting(DeviceConfig& dev, const std::vector<std::string_view>& words, std::string_view text);
    bool memory(DeviceConfig& dev, const std::vector<std::string_view>& words);
    bool device(const std::vector<std::string_view>& words);
    bool fault(const std::vector<std::string_view>& words);
    bool finishDevice();
    // Returns false so that a handler can report and leave in one statement. The line number is
    // taken at the moment of the call, which finishDevice() uses to point at an earlier line.
    bool fail(const std::string& message)
    {
        failure = "line " + std::to_string(lineNumber) + ": " + message;
        return false;
    }
    // Points into result.devices, so the pointer must not be kept across the push_back in
    // device(), which may move the elements.
    DeviceConfig* current() { return inDevice ? &result.devices.back() : nullptr; }

    Config result;
    std::string failure;
    int lineNumber = 0;
    bool inDevice = false;
    int deviceLine = 0;
    bool loaderGiven = false;
    bool applicationGiven = false;
    std::set<Address> addresses;
    // 0 means no gateway yet; line numbers start at 1, so it cannot be mistaken for a real line.
    int gatewayLine = 0;
};

bool Parser::run(const std::string& text, Config& config, std::string& error)
{
    std::size_t pos = 0;
    // With <= a last line without a line end and an empty text both work. For "a\n" the second
    // round starts at 2, equal to the size, and sees one empty line, which statement() skips; then
    // pos is 3 and the loop ends.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        ++lineNumber;
        if (!statement(std::string_view(text).substr(pos, end - pos))) {
            error = failure;
            return false;
        }
        pos = end + 1;
    }
    // No further device line follows the last block, so its checks have to be made here.
    if (!finishDevice()) {
        error = failure;
        return false;
    }
    // The caller's config is written only after the whole text went through, and then replaced
    // entirely: nothing it held before is merged in.
    config = std::move(result);
    return true;
}

bool Parser::statement(std::string_view line)
{
    // Tested before comments are skipped, so a NUL byte is refused in a comment line too.
    if (line.find('\0') != std::string_view::npos) return fail("NUL byte in the line (use label-hex for such labels).");
    std::string_view text = trimmed(line);
    if (text.empty() || text.front() == '#') return true;
    std::vector<std::string_view> words = splitWords(text);
    std::string_view keyword = words[0];

    // Neither absent nor fault closes an open device block; settings after them still go to the
    // same device. If absent is repeated, the last one counts.
    if (keyword == "absent") {
        if (words.size() != 2 || (words[1] != "silent" && words[1] != "nonframe"))
            return fail("absent takes one word: silent or nonframe.");
        result.absent = words[1] == "silent" ? AbsentMode::Silent : AbsentMode::NonFrame;
        return true;
    }
    if (keyword == "device") return device(words);
    if (keyword == "fault") return fault(words);

    DeviceConfig* dev = current();
    static const std::set<std::string_view> DeviceKeywords = {"application", "loader", "state", "label", "label-hex",
                                                              "memory"};
    // Tested before the missing block, so a misspelled word is reported as unknown rather than as
    // misplaced. It also guarantees that setting() sees no other keywords.
    if (!DeviceKeywords.count(keyword)) return fail("Unknown keyword " + quoted(keyword) + ".");
    if (!dev) return fail(quoted(keyword) + " stands before any device line.");
    return setting(*dev, words, text);
}

// A line inside a device's block; text is the whole line, trimmed.
bool Parser::setting(DeviceConfig& dev, const std::vector<std::string_view>& words, std::string_view text)
{
    std::string_view keyword = words[0];
    if (keyword == "application") {
        if (words.size() == 2 && words[1] == "none") {
            dev.application.reset();
        } else {
            Plate plate{};
            if (words.size() < 2 || !parsePlateWords(words, 1, plate))
                return fail("application takes a plate (A90170 V1.0 B90060, or 7 hex bytes) or none.");
            dev.application = plate;
        }
        // A flag of its own is needed because "application none" leaves the same empty optional as
        // a block without any application line.
        applicationGiven = true;
        return true;
    }
    if (keyword == "loader") {
        if (words.size() < 2 || !parsePlateWords(words, 1, dev.loader))
            return fail("loader takes a plate (A00005 V0.1 B90060, or 7 hex bytes).");
        loaderGiven = true;
        return true;
    }
    if (keyword == "state") {
        if (words.size() != 2 || (words[1] != "application" && words[1] != "loader"))
            return fail("state takes one word: application or loader.");
        dev.startInLoader = words[1] == "loader";
        return true;
    }
    if (keyword == "label") {
        // Cut from the line rather than from the words, so blanks inside the label survive: "label
        // Gateway hall 3" gives 14 bytes. A # in it is kept, and a bare "label" gives an empty
        // one.
        std::string_view label = trimmed(text.substr(keyword.size()));
        if (label.size() > static_cast<std::size_t>(detail::LabelSize))
            return fail("The label has " + std::to_string(label.size()) + " bytes; a device holds at most 61.");
        dev.label.assign(label.begin(), label.end());
        return true;
    }
    if (keyword == "label-hex") {
        Bytes label;
        // Needs at least one byte, unlike label, since parseHexWords refuses an empty list.
        if (!parseHexWords(words, 1, label)) return fail("label-hex takes the label's bytes as hex digits.");
        if (label.size() > static_cast<std::size_t>(detail::LabelSize))
            return fail("The label has " + std::to_string(label.size()) + " bytes; a device holds at most 61.");
        dev.label = std::move(label);
        return true;
    }
    // The only keyword left here is memory; a word added to DeviceKeywords needs its own branch
    // above.
    return memory(dev, words);
}

// memory <location> <bytes>
bool Parser::memory(DeviceConfig& dev, const std::vector<std::string_view>& words)
{
    int location = 0;
    Bytes bytes;
    if (words.size() < 3 || !parseLocationWord(words[1], location) || !parseHexWords(words, 2, bytes))
        return fail("memory takes a location (6 hex digits) and hex bytes.");
    // The sum is the location after the last byte, so it may equal 1000000h: two bytes at FFFFFE
    // fit, three do not.
    if (location + bytes.size() > 0x1000000) return fail("The memory bytes run past location FFFFFFh.");
    // Bytes land one by one in ascending locations, and a later memory line overwrites what an
    // earlier one put at the same location.
    for (std::size_t i = 0; i < bytes.size(); ++i) dev.memory[location + static_cast<int>(i)] = bytes[i];
    return true;
}

bool Parser::device(const std::vector<std::string_view>& words)
{
    // Closes the previous block first, so that its missing lines are reported before anything
    // about this one.
    if (!finishDevice()) return false;
    Address address;
    if (words.size() < 2 || words.size() > 3 || (words.size() == 3 && words[2] != "gateway"))
        return fail("device takes an address (net.dev) and optionally the word gateway.");
    if (!parseAddressWord(words[1], address))
        return fail(quoted(words[1]) + " is no device address (net.dev, each 1..255, not 255.255).");
    // Compares the parsed address, not its spelling: 026.7 collides with 26.7.
    if (!addresses.insert(address).second) return fail("A second device at " + std::string(words[1]) + ".");
    DeviceConfig dev;
    dev.address = address;
    if (words.size() == 3) {
        if (gatewayLine) return fail("A second gateway; the first is on line " + std::to_string(gatewayLine) + ".");
        gatewayLine = lineNumber;
        dev.isGateway = true;
    }
    result.devices.push_back(std::move(dev));
    inDevice = true;
    deviceLine = lineNumber;
    loaderGiven = false;
    applicationGiven = false;
    return true;
}

// The checks that need the whole block.
bool Parser::finishDevice()
{
    DeviceConfig* dev = current();
    // No open block is no error, so a text without any device passes.
    if (!dev) return true;
    inDevice = false;
    int here = lineNumber;
    lineNumber = deviceLine;
    if (!applicationGiven) return fail("The device has no application line (give a plate or none).");
    if (!loaderGiven) return fail("The device has no loader line.");
    lineNumber = here;
    return true;
}

// Reads the words by position: kind, delay for late only, optional access, then pairs of key and
// value. In "fault late 500 read device 26.7 times 1" the pairs start at word 4. The address is
// not compared with the configured devices, so a rule may stand before its device.
bool Parser::fault(const std::vector<std::string_view>& words)
{
    FaultRule rule;
    if (words.size() < 2 || !parseFaultKind(words[1], rule.kind))
        return fail("fault takes a kind first: drop, stall, garbage, badcrc, nonframe, close, short, long, "
                    "badaddress, otheraddress, otherlocation, blank or late.");
    std::size_t i = 2;
    if (rule.kind == FaultKind::Late) {
        long millis = 0;
        if (i >= words.size() || !parseDecimal(words[i], 60000, millis))
            return fail("late takes the delay in milliseconds behind it (0..60000).");
        rule.lateMillis = static_cast<int>(millis);
        ++i;
    }
    // A word that is no access is not refused here; it stays in place and the loop below judges it
    // as a key.
    if (i < words.size() && parseAccess(words[i], rule.access)) ++i;
    // Pairs may come in any order, and a repeated key overrides the earlier value.
    for (; i < words.size(); i += 2) {
        std::string_view key = words[i];
        if (key != "device" && key != "location" && key != "skip" && key != "times")
            return fail("Unknown fault setting " + quoted(key) +
                        " (access read/write/query/any comes first; then device, location, skip, times).");
        if (i + 1 >= words.size()) return fail(quoted(key) + " needs a value behind it.");
        std::string_view value = words[i + 1];
        long number = 0;
        if (key == "device") {
            Address address;
            if (!parseAddressWord(value, address)) return fail(quoted(value) + " is no device address (net.dev).");
            rule.address = address;
        } else if (key == "location") {
            int location = 0;
            if (!parseLocationWord(value, location)) return fail(quoted(value) + " is no location (hex, 6 digits).");
            rule.location = location;
        } else if (key == "skip") {
            if (!parseDecimal(value, 100000000, number)) return fail(quoted(value) + " is no count for skip.");
            rule.skip = static_cast<int>(number);
        } else {
            // parseDecimal never yields a negative number, so -1 stays reserved for always.
            if (value == "always")
                rule.times = -1;
            else if (!parseDecimal(value, 100000000, number))
                return fail(quoted(value) + " is no count for times (a number or always).");
            else
                rule.times = static_cast<int>(number);
        }
    }
    result.faults.push_back(rule);
    return true;
}

// The bus the executable serves when no file is given; Simulator/demo.cfg
// holds the same text.
const char* const DemoText = R"(# The demo bus: a gateway and four devices on net 26.
absent nonframe

device 26.1 gateway
application A90100 V2.1 B90010
loader A00001 V1.0 B90010
label Gateway hall 3

device 26.7
application A90170 V1.0 B90060
loader A00005 V0.1 B90060
label Kitchen
memory 000100 12 34 56 78
memory 000104 40 49 0F DB
memory 000108 FF FE 00 2A

device 26.12
application A90171 V1.2 B90060
loader A00005 V0.1 B90060
label-hex 42C3BC726F2032204F47
memory 000100 00 00 01 F4

device 26.20
application A90180 V1.1 B90061
loader A00006 V0.2 B90061
label Cellar pump
state loader

device 26.33
application none
loader A00005 V0.1 B90060
)";

}  // namespace

bool parseConfig(const std::string& text, Config& config, std::string& error)
{
    Parser parser;
    return parser.run(text, config, error);
}

// DemoText has to follow the grammar above, since the result of the parse is not looked at here;
// an edit to the text should be tried through parseConfig.
Config demoConfig()
{
    Config config;
    std::string error;
    parseConfig(DemoText, config, error);
    return config;
}

std::string demoConfigText() { return DemoText; }

}  // namespace gwsim
