// Value types of the RavUZE bus: addresses, service locations, messages,
// type numbers, versions, type plates and device records.
//
// Every type is a plain copyable value that carries its own invalid state:
// constructors never fail and never throw; callers ask isValid(). A 32-bit
// field that can be invalid holds PexInvalid (the most negative int).
#pragma once

#include "Ground/Ground.h"

#include <string>
#include <vector>

// Marker of an invalid 32-bit field.
inline constexpr int PexInvalid = static_cast<int>(0x80000000u);

// A device on the bus: net and device number, each 0..255. 255.255 is not a
// valid address. Net 0 or device 0 is a broadcast address, valid but refused
// as the target of a command.
class PexAddress {
public:
    PexAddress() = default;                 // invalid
    PexAddress(int net, int dev);           // invalid unless the pair is valid
    explicit PexAddress(const std::string& text);  // "214.23", blanks allowed around the numbers
    explicit PexAddress(const char* text);          // null gives the invalid address

    bool isValid() const;
    // True for a valid address with net 0 or device 0.
    bool isBroadcast() const;
    int net() const { return netNo; }
    int dev() const { return devNo; }

    // Two invalid addresses are equal; a valid and an invalid one are not.
    bool operator==(const PexAddress& other) const;
    bool operator!=(const PexAddress& other) const { return !(*this == other); }
    // Ordered by net, then device; every invalid address sorts after all valid ones.
    bool operator>(const PexAddress& other) const;
    bool operator>=(const PexAddress& other) const { return *this > other || *this == other; }
    bool operator<(const PexAddress& other) const { return !(*this >= other); }
    bool operator<=(const PexAddress& other) const { return !(*this > other); }

    // "214.023" (three digits each), "---.---" when invalid.
    std::string toString() const;

private:
    int netNo = PexInvalid;
    int devNo = PexInvalid;
};

// A 24-bit service location of a device, 0..0xFFFFFF.
class PexLocation {
public:
    PexLocation() = default;                // invalid
    PexLocation(int value);                 // NOLINT: implicit on purpose, like the bus numbers it holds
    // Hexadecimal text: optional 0x prefix, optional h/H marker, blanks around.
    explicit PexLocation(const std::string& text);
    explicit PexLocation(const char* text);  // null gives the invalid location

    bool isValid() const { return value != PexInvalid; }
    // The stored value; PexInvalid when invalid.
    operator int() const { return value; }  // NOLINT
    // Six upper-case hex digits without marker; "------" when invalid.
    std::string toString() const;

private:
    int value = PexInvalid;
};

// Declaration of a service; the commands use only its access kinds. The
// whole declaration stays, location, size and data with it, because it is
// how a device's service is described to code that builds on these types;
// only the tests call the rest today.
class PexService {
public:
    enum Access : int { None = 0, Read = 1, Write = 2 };

    PexService() = default;
    PexService(PexLocation location, int size, Access access);

    bool isValid() const { return loc.isValid(); }
    PexLocation base() const { return loc; }
    Access access() const { return acc; }
    const ByteVector& data() const { return dat; }
    int size() const { return static_cast<int>(dat.size()); }
    // Precondition 0 <= index < size(); checkIndex stops the program otherwise.
    UInt08& operator[](int index);
    UInt08 operator[](int index) const;

private:
    PexLocation loc;
    Access acc = None;
    ByteVector dat;
};

// One request or response: address, location, access kind and 1..64 data bytes.
class PexMessage {
public:
    static constexpr int MaxData = 64;

    // Not valid, access Read, address invalid, location FFFFFFh, no data.
    PexMessage();
    // Read request of count zero bytes (clamped to 0..64); valid for 1..64.
    PexMessage(const PexAddress& address, PexLocation location, int count);
    // Write request; the data are cut to 64 bytes; valid for 1..64 bytes.
    PexMessage(const PexAddress& address, PexLocation location, const ByteVector& data);

    bool isValid() const { return valid; }
    bool isBroadcast() const { return addr.isBroadcast(); }
    // Clears the valid flag and nothing else.
    void invalidate() { valid = false; }
    PexService::Access access() const { return static_cast<PexService::Access>(acc); }
    const PexAddress& address() const { return addr; }
    PexLocation location() const { return loc; }
    int count() const { return static_cast<int>(dat.size()); }
    const ByteVector& data() const { return dat; }
    // Precondition 0 <= index < count(); checkIndex stops the program otherwise.
    UInt08& operator[](int index);
    UInt08 operator[](int index) const;

private:
    bool valid = false;
    int acc = PexService::Read;
    PexAddress addr;
    PexLocation loc;
    ByteVector dat;
};

// A type number 1..99999; 90000..99999 are private numbers. Virtual on
// purpose, isPrivate included, although the program calls none of it through
// the base: a kind of type number that draws its private range otherwise
// overrides it, and the tests pin the base's range.
class PexTypeNumber {
public:
    virtual ~PexTypeNumber() = default;
    operator int() const { return number; }  // NOLINT: PexInvalid when invalid
    virtual bool isPrivate() const;
    // Five zero-padded digits, "-----" when invalid (the derived classes add their letter).
    virtual std::string toString() const = 0;

protected:
    PexTypeNumber() = default;
    explicit PexTypeNumber(int value);
    // Text of a kind letter (either case) followed by a decimal number.
    PexTypeNumber(const std::string& text, char kind);
    PexTypeNumber(const PexTypeNumber&) = default;
    PexTypeNumber& operator=(const PexTypeNumber&) = default;

private:
    int number = PexInvalid;
};

class PexApplicationType : public PexTypeNumber {
public:
    PexApplicationType() = default;
    explicit PexApplicationType(int value) : PexTypeNumber(value) {}
    explicit PexApplicationType(const std::string& text) : PexTypeNumber(text, 'a') {}
    explicit PexApplicationType(const char* text);
    std::string toString() const override;  // "A90170"
    // Application numbers 1..99 belong to a program loader.
    virtual bool isProgramLoader() const;
};

class PexBoardType : public PexTypeNumber {
public:
    PexBoardType() = default;
    explicit PexBoardType(int value) : PexTypeNumber(value) {}
    explicit PexBoardType(const std::string& text) : PexTypeNumber(text, 'b') {}
    explicit PexBoardType(const char* text);
    std::string toString() const override;  // "B90060"
};

// Version major.minor, each 0..9, not both 0; stored as major * 16 + minor,
// which is the version byte of a type plate.
class PexVersion {
public:
    PexVersion() = default;
    PexVersion(int major, int minor);
    explicit PexVersion(const std::string& text);  // "V1.0", "1.0", blanks around
    explicit PexVersion(const char* text);

    bool isValid() const { return value != PexInvalid; }
    // The type plate's version byte; part of the version's interface,
    // though only the tests read it as a number today.
    int toInt() const { return value; }
    // "V1.0", or "V-.-" when invalid.
    std::string toString() const;

    bool operator==(const PexVersion& other) const;
    bool operator!=(const PexVersion& other) const { return !(*this == other); }
    bool operator>(const PexVersion& other) const;
    bool operator>=(const PexVersion& other) const { return *this > other || *this == other; }
    bool operator<(const PexVersion& other) const { return !(*this >= other); }
    bool operator<=(const PexVersion& other) const { return !(*this > other); }

private:
    int value = PexInvalid;
};

// The seven-byte identity of a device or firmware. A plate is either valid
// as a whole or entirely invalid.
class PexTypePlate {
public:
    static constexpr int Size = 7;

    PexTypePlate() = default;
    PexTypePlate(const PexApplicationType& application, const PexVersion& version,
                 const PexBoardType& board);
    // Decodes Size bytes (BCD numbers behind the A and B markers).
    explicit PexTypePlate(const UInt08* bytes);
    // Decodes the first Size bytes; the vector must hold at least Size.
    explicit PexTypePlate(const ByteVector& bytes);
    // Decodes a valid read answer of Size bytes from location FFFFF0h; else invalid.
    explicit PexTypePlate(const PexMessage& message);

    bool operator==(const PexTypePlate& other) const;
    bool operator!=(const PexTypePlate& other) const { return !(*this == other); }

    bool isValid() const;
    bool isProgramLoader() const;
    const PexApplicationType& applicationType() const { return application; }
    const PexVersion& applicationVersion() const { return version; }
    const PexBoardType& boardType() const { return board; }

private:
    PexApplicationType application;
    PexVersion version;
    PexBoardType board;
};

// A device on the bus: its address, type plate and label (at most 60 bytes of UTF-8).
class PexDevice {
public:
    static constexpr std::size_t MaxLabel = 60;

    PexDevice() = default;
    explicit PexDevice(const PexAddress& address);
    PexDevice(const PexAddress& address, const PexTypePlate& plate);
    PexDevice(const PexAddress& address, const PexTypePlate& plate, const char* label);
    PexDevice(const PexAddress& address, const PexTypePlate& plate, const std::string& label);

    // Keeps the text up to its first NUL, at most MaxLabel bytes, never ending
    // in a cut UTF-8 character. A null pointer gives the empty label.
    void setLabel(const char* label);
    void setLabel(const std::string& label);

    bool isValid() const { return addr.isValid() && plate.isValid(); }
    const PexAddress& address() const { return addr; }
    const PexTypePlate& typePlate() const { return plate; }
    const std::string& label() const { return text; }

private:
    PexAddress addr;
    PexTypePlate plate;
    std::string text;
};
