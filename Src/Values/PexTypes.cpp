// Value types of the RavUZE bus. Bad text or bytes never fail loudly here:
// they give the invalid state, which the callers test.
#include "Values/PexTypes.h"

#include "Ground/Characters.h"
#include "Ground/IndexCheck.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Signed decimal word in the 32-bit range: blanks around, optional sign,
// leading zeros allowed (not octal). Kept apart from the parameter parsers
// so that the bus types stand on their own. The whole of [text, text + size)
// must be used, so an embedded NUL is a stray character, not an end.
bool parseDecimal(const char* text, std::size_t size, int& result)
{
    result = 0;
    // strtoll stops at NUL; a word with an embedded NUL must not pass as its prefix.
    if (std::memchr(text, '\0', size) != nullptr)
        return false;
    const std::string word(text, size);  // guarantees the terminating NUL strtoll needs
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE)
        return false;
    if (value < -2147483648LL || value > 2147483647LL)
        return false;
    while (*end != '\0' && isSpace(*end))
        ++end;
    if (*end != '\0')
        return false;
    result = static_cast<int>(value);
    return true;
}

// Zero-padded decimal; the minus sign stands before the zeros and counts
// towards the width.
std::string printZeroPadded(int value, int width)
{
    const long long wide = value;
    const std::string digits = std::to_string(static_cast<unsigned long long>(wide < 0 ? -wide : wide));
    const std::size_t sign = value < 0 ? 1 : 0;
    std::string text;
    if (sign)
        text += '-';
    if (width > 0 && digits.size() + sign < static_cast<std::size_t>(width))
        text.append(static_cast<std::size_t>(width) - digits.size() - sign, '0');
    return text += digits;
}

// Hexadecimal location text; PexInvalid when malformed or above 24 bits.
int parseLocationText(const char* text, std::size_t size)
{
    std::size_t i = 0;
    while (i < size && isSpace(text[i]))
        ++i;
    if (i + 1 < size && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    if (i == size || isSpace(text[i]))
        return PexInvalid;
    // Leading zeros are not counted so that a zero-padded location stays
    // readable; the count of the others keeps the value far from overflow.
    unsigned long long value = 0;
    int counted = 0;
    for (; i < size; ++i) {
        const int digit = hexDigitValue(text[i]);
        if (digit < 0)
            break;
        if (digit == 0 && counted == 0)
            continue;
        if (++counted > 8)
            return PexInvalid;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    if (i < size && (text[i] == 'h' || text[i] == 'H'))
        ++i;
    while (i < size && isSpace(text[i]))
        ++i;
    if (i != size || value > 0xFFFFFFu)
        return PexInvalid;
    return static_cast<int>(value);
}

bool inByteRange(int value)
{
    return static_cast<unsigned>(value) <= 255u;
}

// Five BCD nibbles, most significant first, as a type number 1..99999;
// 0 when a nibble is not a decimal digit (0 is never a valid type number).
int decodeBcd(UInt08 first, UInt08 second, UInt08 third)
{
    const int nibbles[5] = {first & 0x0F, second >> 4, second & 0x0F, third >> 4, third & 0x0F};
    int number = 0;
    for (int nibble : nibbles) {
        if (nibble > 9)
            return 0;
        number = number * 10 + nibble;
    }
    return number;
}

}  // namespace

// ---- PexAddress ----

PexAddress::PexAddress(int net, int dev) : netNo(net), devNo(dev)
{
    if (!isValid()) {
        netNo = PexInvalid;
        devNo = PexInvalid;
    }
}

PexAddress::PexAddress(const std::string& text)
{
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos)
        return;
    int net = 0;
    int dev = 0;
    if (!parseDecimal(text.data(), dot, net) || !inByteRange(net))
        return;
    if (!parseDecimal(text.data() + dot + 1, text.size() - dot - 1, dev) || !inByteRange(dev))
        return;
    // 255.255 is kept as typed but reports itself invalid.
    netNo = net;
    devNo = dev;
}

PexAddress::PexAddress(const char* text) : PexAddress(text ? std::string(text) : std::string())
{
}

bool PexAddress::isValid() const
{
    return inByteRange(netNo) && inByteRange(devNo) && !(netNo == 255 && devNo == 255);
}

bool PexAddress::isBroadcast() const
{
    return isValid() && (netNo == 0 || devNo == 0);
}

bool PexAddress::operator==(const PexAddress& other) const
{
    if (isValid() != other.isValid())
        return false;
    if (!isValid())
        return true;
    return netNo == other.netNo && devNo == other.devNo;
}

bool PexAddress::operator>(const PexAddress& other) const
{
    if (!other.isValid())
        return false;
    if (!isValid())
        return true;
    if (netNo != other.netNo)
        return netNo > other.netNo;
    return devNo > other.devNo;
}

std::string PexAddress::toString() const
{
    if (!isValid())
        return "---.---";
    return printZeroPadded(netNo, 3) + "." + printZeroPadded(devNo, 3);
}

// ---- PexLocation ----

PexLocation::PexLocation(int value) : value(value >= 0 && value <= 0xFFFFFF ? value : PexInvalid)
{
}

PexLocation::PexLocation(const std::string& text) : value(parseLocationText(text.data(), text.size()))
{
}

PexLocation::PexLocation(const char* text) : value(text ? parseLocationText(text, std::strlen(text)) : PexInvalid)
{
}

std::string PexLocation::toString() const
{
    if (!isValid())
        return "------";
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%06X", static_cast<unsigned>(value));
    return buffer;
}

// ---- PexService ----

PexService::PexService(PexLocation location, int size, Access access)
    : loc(location), acc(access), dat(static_cast<std::size_t>(size > 0 ? size : 0), 0)
{
}

UInt08& PexService::operator[](int index)
{
    checkIndex(index, dat.size());
    return dat[static_cast<std::size_t>(index)];
}

UInt08 PexService::operator[](int index) const
{
    checkIndex(index, dat.size());
    return dat[static_cast<std::size_t>(index)];
}

// ---- PexMessage ----

PexMessage::PexMessage() : loc(0xFFFFFF)
{
}

PexMessage::PexMessage(const PexAddress& address, PexLocation location, int count)
    : acc(PexService::Read), addr(address), loc(location)
{
    const int kept = count < 0 ? 0 : (count > MaxData ? MaxData : count);
    dat.assign(static_cast<std::size_t>(kept), 0);
    valid = address.isValid() && location.isValid() && count >= 1 && count <= MaxData;
}

PexMessage::PexMessage(const PexAddress& address, PexLocation location, const ByteVector& data)
    : acc(PexService::Write), addr(address), loc(location)
{
    const std::size_t kept = data.size() > MaxData ? std::size_t(MaxData) : data.size();
    dat.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kept));
    valid = address.isValid() && location.isValid() && !data.empty() && data.size() <= MaxData;
}

UInt08& PexMessage::operator[](int index)
{
    checkIndex(index, dat.size());
    return dat[static_cast<std::size_t>(index)];
}

UInt08 PexMessage::operator[](int index) const
{
    checkIndex(index, dat.size());
    return dat[static_cast<std::size_t>(index)];
}

// ---- Type numbers ----

PexTypeNumber::PexTypeNumber(int value) : number(value >= 1 && value <= 99999 ? value : PexInvalid)
{
}

PexTypeNumber::PexTypeNumber(const std::string& text, char kind)
{
    if (text.empty() || std::tolower(static_cast<unsigned char>(text[0])) != kind)
        return;
    int value = 0;
    if (parseDecimal(text.data() + 1, text.size() - 1, value) && value >= 1 && value <= 99999)
        number = value;
}

bool PexTypeNumber::isPrivate() const
{
    return number >= 90000 && number <= 99999;
}

std::string PexTypeNumber::toString() const
{
    return number == PexInvalid ? "-----" : printZeroPadded(number, 5);
}

PexApplicationType::PexApplicationType(const char* text)
    : PexApplicationType(text ? std::string(text) : std::string())
{
}

std::string PexApplicationType::toString() const
{
    std::string text(1, 'A');
    return text += PexTypeNumber::toString();
}

bool PexApplicationType::isProgramLoader() const
{
    const int value = *this;
    return value >= 1 && value <= 99;
}

PexBoardType::PexBoardType(const char* text) : PexBoardType(text ? std::string(text) : std::string())
{
}

std::string PexBoardType::toString() const
{
    std::string text(1, 'B');
    return text += PexTypeNumber::toString();
}

// ---- PexVersion ----

PexVersion::PexVersion(int major, int minor)
{
    if (static_cast<unsigned>(major) <= 9u && static_cast<unsigned>(minor) <= 9u && (major != 0 || minor != 0))
        value = major * 16 + minor;
}

PexVersion::PexVersion(const std::string& text)
{
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size && isSpace(text[i]))
        ++i;
    if (i < size && (text[i] == 'V' || text[i] == 'v'))
        ++i;
    while (i < size && isSpace(text[i]))
        ++i;
    if (size - i < 3)
        return;
    const char major = text[i];
    const char dot = text[i + 1];
    const char minor = text[i + 2];
    if (major < '0' || major > '9' || dot != '.' || minor < '0' || minor > '9')
        return;
    i += 3;
    while (i < size && isSpace(text[i]))
        ++i;
    if (i != size)
        return;
    *this = PexVersion(major - '0', minor - '0');
}

PexVersion::PexVersion(const char* text) : PexVersion(text ? std::string(text) : std::string())
{
}

std::string PexVersion::toString() const
{
    if (!isValid())
        return "V-.-";
    return std::string("V") + char('0' + value / 16) + "." + char('0' + value % 16);
}

bool PexVersion::operator==(const PexVersion& other) const
{
    if (isValid() != other.isValid())
        return false;
    return !isValid() || value == other.value;
}

bool PexVersion::operator>(const PexVersion& other) const
{
    if (!other.isValid())
        return false;
    if (!isValid())
        return true;
    return value > other.value;
}

// ---- PexTypePlate ----

PexTypePlate::PexTypePlate(const PexApplicationType& application, const PexVersion& version,
                           const PexBoardType& board)
    : application(application), version(version), board(board)
{
}

PexTypePlate::PexTypePlate(const UInt08* bytes)
{
    // A plate that is only partly right names no device; nothing is stored
    // until every part has passed.
    if (bytes == nullptr || (bytes[0] >> 4) != 0xA)
        return;
    const PexApplicationType decodedApplication(decodeBcd(bytes[0], bytes[1], bytes[2]));
    if (int(decodedApplication) == PexInvalid)
        return;
    const PexVersion decodedVersion(bytes[3] >> 4, bytes[3] & 0x0F);
    if (!decodedVersion.isValid())
        return;
    if ((bytes[4] >> 4) != 0xB)
        return;
    const PexBoardType decodedBoard(decodeBcd(bytes[4], bytes[5], bytes[6]));
    if (int(decodedBoard) == PexInvalid)
        return;
    application = decodedApplication;
    version = decodedVersion;
    board = decodedBoard;
}

PexTypePlate::PexTypePlate(const ByteVector& bytes)
{
    // A short vector gives an invalid plate rather than a read past its end.
    if (bytes.size() >= static_cast<std::size_t>(Size))
        *this = PexTypePlate(bytes.data());
}

PexTypePlate::PexTypePlate(const PexMessage& message)
{
    if (message.isValid() && message.access() == PexService::Read && int(message.location()) == 0xFFFFF0 &&
        message.count() == Size)
        *this = PexTypePlate(message.data().data());
}

bool PexTypePlate::operator==(const PexTypePlate& other) const
{
    return int(application) == int(other.application) && version == other.version &&
           int(board) == int(other.board);
}

bool PexTypePlate::isValid() const
{
    return int(application) != PexInvalid && version.isValid() && int(board) != PexInvalid;
}

bool PexTypePlate::isProgramLoader() const
{
    return isValid() && application.isProgramLoader();
}

// ---- PexDevice ----

PexDevice::PexDevice(const PexAddress& address) : addr(address)
{
}

PexDevice::PexDevice(const PexAddress& address, const PexTypePlate& plate) : addr(address), plate(plate)
{
}

PexDevice::PexDevice(const PexAddress& address, const PexTypePlate& plate, const char* label)
    : addr(address), plate(plate)
{
    setLabel(label);
}

PexDevice::PexDevice(const PexAddress& address, const PexTypePlate& plate, const std::string& label)
    : addr(address), plate(plate)
{
    setLabel(label);
}

void PexDevice::setLabel(const char* label)
{
    if (label == nullptr) {
        text.clear();
        return;
    }
    // Look no further than one byte past the limit: that byte tells whether
    // the label was cut.
    const std::size_t length = strnlen(label, MaxLabel + 1);
    std::string kept(label, length > MaxLabel ? MaxLabel : length);
    if (length > MaxLabel && (static_cast<unsigned char>(kept.back()) & 0x80)) {
        // The cut may have split a UTF-8 character; drop its bytes back to and
        // including its lead byte, so the label never ends in half a character.
        while (!kept.empty()) {
            const unsigned char byte = static_cast<unsigned char>(kept.back());
            if (!(byte & 0x80))
                break;
            kept.pop_back();
            if ((byte & 0xC0) == 0xC0)
                break;
        }
    }
    text = kept;
}

void PexDevice::setLabel(const std::string& label)
{
    setLabel(label.c_str());
}
