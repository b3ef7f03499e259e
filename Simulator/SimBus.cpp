// The gateway and its devices: request frames in, reply frames out.
#include "SimBus.h"

#include <algorithm>

namespace gwsim::detail {

namespace {

// The first byte of a frame. handle() accepts only the two request codes and refuses a frame that
// starts with anything else; the reply codes go out through frameHeader().
constexpr std::uint8_t ReadRequest = 0xC2;
constexpr std::uint8_t WriteRequest = 0xC3;
constexpr std::uint8_t ReadReply = 0xC1;
constexpr std::uint8_t WriteReply = 0xC0;
// Header of a frame: function, net, device, three location bytes, count.
constexpr std::size_t HeaderSize = 7;

// A location has 24 bits, so a transfer that runs past FFFFFFh goes on at 0: FFFFFFh + 1 =
// 1000000h, masked to 000000h.
int wrap(int location) { return location & 0xFFFFFF; }

// Both range tests expect a location that has been through wrap(). The upper bound is exclusive,
// so at - LabelLocation and at - PlateLocation are valid array indices once the test holds.
bool inLabel(int location) { return location >= LabelLocation && location < LabelLocation + LabelSize; }
bool inPlate(int location) { return location >= PlateLocation && location < PlateLocation + PlateSize; }

// A type number such as "A90170" (kind letter, then 1 to 5 decimal digits,
// 1..99999) as its five BCD nibbles, most significant first.
bool parseTypeNumber(std::string_view word, char kind, std::array<int, 5>& nibbles)
{
    // The length limit also bounds the number: at most five digits follow the letter, so the value
    // stays within 99999 and fits the five nibbles. The kind letter is taken in either case.
    if (word.size() < 2 || word.size() > 6 || (word[0] != kind && word[0] != kind + ('a' - 'A')))
        return false;
    long value = 0;
    for (char c : word.substr(1)) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1) return false;
    // Filled from the right, so a short number gets leading zeros: "A170" gives 0, 0, 1, 7, 0.
    for (int i = 4; i >= 0; --i) {
        nibbles[i] = static_cast<int>(value % 10);
        value /= 10;
    }
    return true;
}

// The location goes out high byte first; each cast keeps the low eight bits of its shift. The
// gateway's plate at FFFFF0h thus gives FF FF F0, followed by the count 07.
Bytes frameHeader(std::uint8_t function, const Address& address, int location, int count)
{
    return {function,
            static_cast<std::uint8_t>(address.net),
            static_cast<std::uint8_t>(address.dev),
            static_cast<std::uint8_t>(location >> 16),
            static_cast<std::uint8_t>(location >> 8),
            static_cast<std::uint8_t>(location),
            static_cast<std::uint8_t>(count)};
}

// Appends the check byte over everything before it, which makes crc8() over the whole frame zero;
// that is the test handle() applies to requests. Nothing may change the frame after this, or the
// check no longer fits.
std::string sealed(Bytes frame)
{
    frame.push_back(crc8(frame.data(), frame.size()));
    return hexText(frame);
}

// The reply line with its check byte changed, so that only the check is wrong.
std::string withBadCrc(std::string text)
{
    Bytes crc;
    parseHexText(std::string_view(text).substr(text.size() - 2), crc);
    // XOR with a value other than zero changes the byte whatever it was: a check byte of 5Eh
    // becomes 04h. The result is still two hex digits, so the line keeps its length.
    crc[0] ^= 0x5A;
    text.replace(text.size() - 2, 2, hexText(crc));
    return text;
}

// A sound frame that answers some other request, as a line shared with
// other talkers or a gateway that mixes up its replies gives: the next
// device, or the next location. A refusal (no frame) has no address to
// change and stays as it is.
std::string answerToOtherRequest(FaultKind kind, std::string text)
{
    Bytes frame;
    // "NAK" has an odd number of characters, so it fails to parse and is returned unchanged.
    if (!parseHexText(text, frame) || frame.size() < HeaderSize + 1) return text;
    // The old check byte has to go first: sealed() computes a new one over the changed header, and
    // the frame then passes the client's check.
    frame.pop_back();
    if (kind == FaultKind::OtherAddress) {
        frame[2] = static_cast<std::uint8_t>(frame[2] + 1);
    } else {
        // The three bytes are joined before adding one so that a carry moves up: 00 FF FF becomes
        // 01 00 00. After FFFFFFh comes 0.
        const int location = wrap((frame[3] << 16 | frame[4] << 8 | frame[5]) + 1);
        frame[3] = static_cast<std::uint8_t>(location >> 16);
        frame[4] = static_cast<std::uint8_t>(location >> 8);
        frame[5] = static_cast<std::uint8_t>(location);
    }
    return sealed(std::move(frame));
}

}  // namespace

// Bitwise CRC-8, lowest bit first, with 8Ch as the reflected form of the polynomial 31h. Starting
// from crc 0, the single byte 01h gives 5Eh. As there is no final inversion, running it over data
// followed by its own check byte yields zero. Passing an earlier result as crc continues a sum
// over several pieces.
std::uint8_t crc8(const std::uint8_t* data, std::size_t size, std::uint8_t crc)
{
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x8C) : static_cast<std::uint8_t>(crc >> 1);
    }
    return crc;
}

// Returns 0 to 15, or -1 for a character that is no hex digit; callers must test for the negative
// value before they combine digits.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string hexText(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(HexDigits[data[i] >> 4]);
        text.push_back(HexDigits[data[i] & 0x0F]);
    }
    return text;
}

// Builds the result aside and moves it into bytes only at the end, so a failed parse leaves the
// caller's vector as it was. Blanks are not skipped, and an empty text succeeds with no bytes, so
// callers check the size themselves.
bool parseHexText(std::string_view text, Bytes& bytes)
{
    if (text.size() % 2 != 0) return false;
    Bytes result;
    result.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hexValue(text[i]);
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return false;
        result.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    bytes = std::move(result);
    return true;
}

// The words are views into text and hold only as long as the characters behind it. Runs of blanks
// and tabs count as one separator, so no word is ever empty.
std::vector<std::string_view> splitWords(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == ' ' || text[pos] == '\t') {
            ++pos;
            continue;
        }
        std::size_t end = text.find_first_of(" \t", pos);
        if (end == std::string_view::npos) end = text.size();
        words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// Takes exactly three words: application, version, board. "A90170 V1.2 B170" becomes A9 01 70 12
// B0 01 70: the letters turn into the marker nibbles A and B, and the digits are packed two to a
// byte. The V may be left out, version 0.0 is refused, and plate is written only on success.
bool parsePlateText(std::string_view text, Plate& plate)
{
    const std::vector<std::string_view> words = splitWords(text);
    if (words.size() != 3) return false;
    std::array<int, 5> application{};
    std::array<int, 5> board{};
    if (!parseTypeNumber(words[0], 'A', application) || !parseTypeNumber(words[2], 'B', board)) return false;
    std::string_view version = words[1];
    if (!version.empty() && (version[0] == 'V' || version[0] == 'v')) version.remove_prefix(1);
    if (version.size() != 3 || version[1] != '.' || version[0] < '0' || version[0] > '9' || version[2] < '0' ||
        version[2] > '9')
        return false;
    int major = version[0] - '0';
    int minor = version[2] - '0';
    if (major == 0 && minor == 0) return false;
    auto pack = [](int high, int low) { return static_cast<std::uint8_t>(high << 4 | low); };
    plate = {pack(0xA, application[0]), pack(application[1], application[2]), pack(application[3], application[4]),
             pack(major, minor),        pack(0xB, board[0]),                  pack(board[1], board[2]),
             pack(board[3], board[4])};
    return true;
}

// The reverse of parsePlateText(), except that numbers always show five digits: B0 01 70 reads
// "B00170". If a marker nibble is wrong or another nibble is above 9, the plate is no valid BCD
// and is shown as plain hex instead.
std::string plateText(const Plate& plate)
{
    auto digit = [](int nibble) { return static_cast<char>('0' + nibble); };
    bool clean = (plate[0] >> 4) == 0xA && (plate[4] >> 4) == 0xB;
    for (int i = 0; i < 7; ++i) {
        bool markerNibble = i == 0 || i == 4;
        if ((plate[i] & 0x0F) > 9 || (!markerNibble && (plate[i] >> 4) > 9)) clean = false;
    }
    if (!clean) return hexText(plate.data(), plate.size());
    std::string text = "A";
    text += digit(plate[0] & 0x0F);
    for (int i : {1, 2}) text += {digit(plate[i] >> 4), digit(plate[i] & 0x0F)};
    text += " V";
    text += {digit(plate[3] >> 4), '.', digit(plate[3] & 0x0F)};
    text += " B";
    text += digit(plate[4] & 0x0F);
    for (int i : {5, 6}) text += {digit(plate[i] >> 4), digit(plate[i] & 0x0F)};
    return text;
}

Bus::Bus(const Config& config) : absent(config.absent)
{
    for (const DeviceConfig& source : config.devices) {
        Device device;
        device.configured = source.address;
        device.address = source.address;
        device.isGateway = source.isGateway;
        device.application = source.application;
        device.loader = source.loader;
        // Without an application there is nothing else to run, so such a device starts in its
        // loader whatever startInLoader says.
        device.inLoader = source.startInLoader || !source.application;
        // A label longer than LabelSize is cut off here, since the device's label is a fixed
        // array.
        std::copy_n(source.label.begin(), std::min<std::size_t>(source.label.size(), LabelSize), device.label.begin());
        device.memory = source.memory;
        devices.push_back(std::move(device));
    }
    for (const FaultRule& rule : config.faults) rules.push_back({rule, 0});
}

// Searches by the current address, which a write to AddressLocation may have changed. If two
// devices share an address, the first in configuration order answers.
Bus::Device* Bus::find(const Address& address)
{
    for (Device& device : devices)
        if (device.address == address) return &device;
    return nullptr;
}

const Bus::Device* Bus::find(const Address& address) const
{
    for (const Device& device : devices)
        if (device.address == address) return &device;
    return nullptr;
}

// Goes behind the existing rules with a count of zero, so an earlier rule that is active for the
// same request takes precedence.
void Bus::addFault(const FaultRule& rule) { rules.push_back({rule, 0}); }

void Bus::clearFaults() { rules.clear(); }

// Turns one request line into one reply: refuses what is no sound frame, picks a fault, lets the
// device act, and only then damages the reply. It does no locking; Simulator::Impl::answer() calls
// it with its mutex held.
Reply Bus::handle(const std::string& line)
{
    // The client ends an invalid request with CR LF alone; a gateway has
    // nothing to answer to an empty line.
    if (line.empty()) return {};

    if (line == "*") {
        const Device* gateway = nullptr;
        // There is no break, so with several gateways configured the last one answers.
        for (const Device& device : devices)
            if (device.isGateway) gateway = &device;
        Address address = gateway ? gateway->address : Address{};
        // Asked for even when there is no gateway, so that rules count the query; the address is
        // then 0/0.
        std::optional<FaultRule> fault = faultFor(Access::Query, address, PlateLocation);
        std::string text;
        if (gateway) {
            Bytes frame = frameHeader(ReadReply, address, PlateLocation, PlateSize);
            const Plate& plate = gateway->plate();
            frame.insert(frame.end(), plate.begin(), plate.end());
            text = sealed(std::move(frame));
        }
        if (fault) return spoil(*fault, text);
        return gateway ? Reply{Reply::Action::Line, text} : absentReply();
    }

    Bytes frame;
    // Seven header bytes and the check byte are the least a frame can have, and the size is tested
    // before frame[6] is read below. Lines refused here never reach faultFor(), so they do not use
    // up a rule's skip or times.
    if (!parseHexText(line, frame) || frame.size() < HeaderSize + 1 || crc8(frame.data(), frame.size()) != 0)
        return {Reply::Action::Line, std::string(NonFrameLine)};
    std::uint8_t function = frame[0];
    int count = frame[6];
    // Only a write request carries data: with count 2 it has 7 + 2 + 1 = 10 bytes, or 20 digits,
    // while a read request always has 8 bytes. The exact match guarantees that writeReply() can
    // read count data bytes.
    std::size_t expected = function == WriteRequest ? HeaderSize + count + 1 : HeaderSize + 1;
    if ((function != ReadRequest && function != WriteRequest) || count < 1 || count > MaxCount ||
        frame.size() != expected)
        return {Reply::Action::Line, std::string(NonFrameLine)};

    Address address{frame[1], frame[2]};
    int location = frame[3] << 16 | frame[4] << 8 | frame[5];
    std::optional<FaultRule> fault = faultFor(function == ReadRequest ? Access::Read : Access::Write, address, location);
    Device* device = find(address);
    if (!device) {
        // An absent device has no reply to damage: silence, a close or a
        // non-frame line still reach the client, other faults leave the
        // absent answer as it is.
        if (fault && (fault->kind == FaultKind::Drop || fault->kind == FaultKind::Close || fault->kind == FaultKind::NonFrame))
            return spoil(*fault, "");
        return absentReply();
    }
    // The request is carried out before the fault is applied, so a write takes effect even when
    // its reply is dropped or damaged.
    std::string text = function == ReadRequest ? readReply(*device, frame) : writeReply(*device, frame);
    if (fault) return spoil(*fault, text);
    return {Reply::Action::Line, text};
}

std::string Bus::readReply(Device& device, const Bytes& frame)
{
    int location = frame[3] << 16 | frame[4] << 8 | frame[5];
    int count = frame[6];
    Bytes reply = frameHeader(ReadReply, device.address, location, count);
    for (int i = 0; i < count; ++i) {
        // Each byte is looked up on its own, so one read may cross from memory into the label or
        // plate, or wrap past FFFFFFh.
        int at = wrap(location + i);
        std::uint8_t byte = 0;
        // Plate and label are tested before the mode, so in the loader these locations are not
        // read from flash.
        if (inPlate(at)) {
            byte = device.plate()[at - PlateLocation];
        } else if (inLabel(at)) {
            byte = device.label[at - LabelLocation];
        } else if (device.inLoader) {
            auto found = device.flash.find(at);
            byte = found == device.flash.end() ? 0xFF : found->second;  // erased flash reads FFh
        } else {
            auto found = device.memory.find(at);
            byte = found == device.memory.end() ? 0x00 : found->second;
        }
        reply.push_back(byte);
    }
    return sealed(std::move(reply));
}

std::string Bus::writeReply(Device& device, const Bytes& frame)
{
    int location = frame[3] << 16 | frame[4] << 8 | frame[5];
    int count = frame[6];
    const std::uint8_t* data = frame.data() + HeaderSize;
    // The reply names the address the request was sent to, also when the
    // request moves the device.
    std::string reply = sealed(frameHeader(WriteReply, device.address, location, count));

    // A control write counts only at exactly this location with one byte. Any other value than
    // StartCode is acknowledged but changes nothing.
    if (location == StartApplicationLocation && count == 1) {
        if (data[0] == StartCode) startApplication(device);
        return reply;
    }
    if (location == StartLoaderLocation && count == 1) {
        if (data[0] == StartCode) {
            device.inLoader = true;
            // Leaves the old flash readable for now; the first data write after this clears it.
            // Ordering the loader again while it runs therefore also begins a new session.
            device.flashSessionOpen = false;
        }
        return reply;
    }
    if (location == AddressLocation && count == 2) {
        Address moved{data[0], data[1]};
        bool valid = moved.net >= 1 && moved.dev >= 1 && !(moved.net == 255 && moved.dev == 255);
        // A device cannot take a broadcast address; it refuses instead of
        // vanishing from the bus.
        if (!valid) return std::string(NonFrameLine);
        // From the next request on, find() knows the device under this address only; configured
        // keeps the original one for device().
        device.address = moved;
        return reply;
    }
    if (device.inLoader) {
        // A programming session starts with an erased flash, so that the
        // flash afterwards holds exactly what this session wrote.
        if (!device.flashSessionOpen) {
            device.flash.clear();
            device.flashSessionOpen = true;
        }
        for (int i = 0; i < count; ++i) device.flash[wrap(location + i)] = data[i];
        return reply;
    }
    for (int i = 0; i < count; ++i) {
        int at = wrap(location + i);
        if (inLabel(at))
            device.label[at - LabelLocation] = data[i];
        else if (at < PlateLocation)  // the plate and the control area are not memory
            device.memory[at] = data[i];
    }
    return reply;
}

// Looks through the flash for PlateMarker followed by a plate and takes that plate as the new
// application. The map is sorted by location, so the match at the lowest location wins. If none is
// found, an application the device already had stays and is started.
void Bus::startApplication(Device& device)
{
    // The flashed image names itself: the plate stands right behind the
    // marker, at consecutive addresses.
    const std::size_t span = PlateMarker.size() + PlateSize;
    for (auto it = device.flash.begin(); it != device.flash.end(); ++it) {
        if (it->second != static_cast<std::uint8_t>(PlateMarker[0])) continue;
        Bytes found;
        for (auto next = it; next != device.flash.end() && found.size() < span; ++next) {
            // The map holds only written locations, so its neighbours may lie apart; a gap ends
            // the candidate, and the outer loop goes on with the next byte.
            if (next->first != it->first + static_cast<int>(found.size())) break;
            found.push_back(next->second);
        }
        if (found.size() == span && std::equal(PlateMarker.begin(), PlateMarker.end(), found.begin())) {
            Plate plate;
            std::copy(found.begin() + PlateMarker.size(), found.end(), plate.begin());
            device.application = plate;
            break;
        }
    }
    // Without any application the loader keeps running.
    if (device.application) device.inLoader = false;
}

std::optional<FaultRule> Bus::faultFor(Access access, const Address& address, int location)
{
    std::optional<FaultRule> chosen;
    for (Rule& entry : rules) {
        const FaultRule& rule = entry.rule;
        if (rule.access != Access::Any && rule.access != access) continue;
        if (rule.address && *rule.address != address) continue;
        if (rule.location && *rule.location != location) continue;
        // Counted before the choice and for every matching rule, even when an earlier one has
        // already been chosen. With skip 2 and times 1, the third match alone is active: 3 > 2 and
        // 3 <= 2 + 1.
        ++entry.matched;
        bool active = entry.matched > rule.skip && (rule.times < 0 || entry.matched <= long{rule.skip} + rule.times);
        if (active && !chosen) chosen = rule;
    }
    return chosen;
}

Reply Bus::absentReply() const
{
    if (absent == AbsentMode::NonFrame) return {Reply::Action::Line, std::string(NonFrameLine)};
    return {};
}

// Works in two steps: the first switch handles faults that replace the reply and so need none, the
// second changes a copy of the line. An empty line means there was no reply.
Reply Bus::spoil(const FaultRule& rule, const std::string& line)
{
    const FaultKind kind = rule.kind;
    switch (kind) {
    case FaultKind::Drop:
        return {};
    case FaultKind::Close:
        return {Reply::Action::Close, ""};
    case FaultKind::NonFrame:
        return {Reply::Action::Line, std::string(NonFrameLine)};
    default:
        break;
    }
    // The remaining faults damage a reply; where there is none, there is
    // nothing to damage.
    if (line.empty()) return {};
    if (kind == FaultKind::Late) return {Reply::Action::Line, line, rule.lateMillis};
    std::string text = line;
    switch (kind) {
    case FaultKind::Stall:
        // Partial is sent without CR LF, unlike Line, so the client is left waiting for the rest.
        return {Reply::Action::Partial, text.substr(0, text.size() / 2)};
    case FaultKind::Garbage:
        text.insert(text.size() / 2, "#?!");
        break;
    case FaultKind::BadCrc:
        text = withBadCrc(std::move(text));
        break;
    case FaultKind::Short:
        text.pop_back();
        break;
    case FaultKind::Long:
        text.push_back('0');
        break;
    case FaultKind::BadAddress:
        // Characters 0 and 1 of a frame are the function byte and 2 and 3 the net byte. The length
        // stays the same, but G is no hex digit.
        text.replace(2, 2, "G7");
        break;
    case FaultKind::OtherAddress:
    case FaultKind::OtherLocation:
        text = answerToOtherRequest(kind, std::move(text));
        break;
    case FaultKind::Blank:
        // Between two digit pairs near the middle, so that only the blank
        // is wrong; a refusal is too short to have a middle.
        if (text.size() >= 4) text.insert((text.size() / 2) & ~std::size_t{1}, " ");
        break;
    default:
        break;
    }
    return {Reply::Action::Line, text};
}

// Copies everything, so the caller may keep the state while the bus goes on serving. The label is
// returned without its zero padding; zeros at its end cannot be told from padding and go too.
DeviceState Bus::stateOf(const Device& device)
{
    DeviceState state;
    state.address = device.address;
    state.inLoader = device.inLoader;
    state.plate = device.plate();
    std::size_t used = LabelSize;
    while (used > 0 && device.label[used - 1] == 0) --used;
    state.label.assign(device.label.begin(), device.label.begin() + static_cast<std::ptrdiff_t>(used));
    state.flash = device.flash;
    state.memory = device.memory;
    return state;
}

std::optional<DeviceState> Bus::device(const Address& address) const
{
    // The current address comes first: after a move from 1/2 to 1/9 the device is found under
    // both, until another device takes 1/2 and is returned for it instead.
    if (const Device* current = find(address)) return stateOf(*current);
    for (const Device& device : devices)
        if (device.configured == address) return stateOf(device);
    return std::nullopt;
}

}  // namespace gwsim::detail
