// The simulated bus behind the gateway, without any transport: it takes one
// request line and says what goes back on the line. Kept apart from the
// socket and pseudo-terminal code so that the device behaviour can be read
// (and reasoned about) on its own. Not thread-safe: the Simulator serialises
// every call under its own lock.
//
// This code shares nothing with the durevu sources on purpose: the codec, the
// CRC and the plate encoding here are an independent implementation, so that
// a fault in the client's version is caught instead of mirrored.
#pragma once

#include "GatewaySim.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gwsim::detail {

// CRC-8 of the bus: polynomial 31h taken least significant bit first (8Ch),
// register preset to FFh, no final xor.
std::uint8_t crc8(const std::uint8_t* data, std::size_t size, std::uint8_t crc = 0xFF);

// The upper-case hex digits, by value.
inline constexpr char HexDigits[] = "0123456789ABCDEF";
// The value of one hex digit of either case; -1 for any other character.
int hexValue(char c);
// Upper-case hex text of the bytes, two digits each, no separators.
std::string hexText(const std::uint8_t* data, std::size_t size);
inline std::string hexText(const Bytes& bytes) { return hexText(bytes.data(), bytes.size()); }
// Two hex digits per byte, either case, nothing else. False for an odd
// length or any other character.
bool parseHexText(std::string_view text, Bytes& bytes);
// The words of a text separated by blanks or tabs.
std::vector<std::string_view> splitWords(std::string_view text);

// A plate from its text form: application, version and board, such as
// "A90170 V1.0 B90060" (words separated by blanks).
bool parsePlateText(std::string_view text, Plate& plate);
// The reverse: "A90170 V1.0 B90060" when the bytes read as a plate, else
// the seven bytes as hex text.
std::string plateText(const Plate& plate);

// The marker in a flashed image behind which its type plate stands.
inline constexpr std::string_view PlateMarker = "VivEraz";

// The well-known locations of a device.
inline constexpr int PlateLocation = 0xFFFFF0;
inline constexpr int PlateSize = 7;
inline constexpr int LabelLocation = 0xFFFF00;
inline constexpr int LabelSize = 61;
inline constexpr int StartApplicationLocation = 0xFFFFF8;
inline constexpr int StartLoaderLocation = 0xFFFFFA;
inline constexpr int AddressLocation = 0xFFFFFC;
inline constexpr int MaxCount = 64;

// What the transport does with one request line.
struct Reply {
    enum class Action {
        Line,     // send text followed by CR LF
        Partial,  // send text without a line end, then stay silent
        Silence,  // send nothing
        Close,    // send text, then close the connection (a pty stays silent after text)
        Reset     // send text, then reset the connection (a pty stays silent after text)
    };
    Action action = Action::Silence;
    std::string text;
    // How much later than usual the text leaves (a late device); the line
    // stays taken until it is through, as one gateway line is.
    int delayMillis = 0;
};

// The line the gateway gives for a request it cannot take (malformed, wrong
// CRC, unknown function) and, in AbsentMode::NonFrame, for a device that is
// not there. It is deliberately no hex frame.
inline constexpr std::string_view NonFrameLine = "NAK";

class Bus {
public:
    explicit Bus(const Config& config);

    // Carries out one request line (without its line end) and returns what
    // goes back. The device acts on the request even when a fault rule then
    // spoils the reply: a lost reply is not a lost request.
    Reply handle(const std::string& line);

    std::optional<DeviceState> device(const Address& address) const;
    void addFault(const FaultRule& rule);
    void clearFaults();

private:
    struct Device {
        Address configured;
        Address address;
        bool isGateway = false;
        std::optional<Plate> application;
        Plate loader{};
        bool inLoader = false;
        std::array<std::uint8_t, LabelSize> label{};
        std::map<int, std::uint8_t> memory;
        std::map<int, std::uint8_t> flash;
        bool flashSessionOpen = false;  // a write since the loader started
        const Plate& plate() const { return inLoader ? loader : *application; }
    };
    struct Rule {
        FaultRule rule;
        long matched = 0;
    };

    Device* find(const Address& address);
    const Device* find(const Address& address) const;
    std::string readReply(Device& device, const Bytes& frame);
    std::string writeReply(Device& device, const Bytes& frame);
    void startApplication(Device& device);
    std::optional<FaultRule> faultFor(Access access, const Address& address, int location);
    Reply absentReply() const;
    static Reply spoil(const FaultRule& rule, const std::string& line);
    static DeviceState stateOf(const Device& device);

    std::vector<Device> devices;
    std::vector<Rule> rules;
    AbsentMode absent;
};

}  // namespace gwsim::detail
