// A RavUZE gateway simulator: plays a gateway and the devices behind it
// over TCP on 127.0.0.1 and over a pseudo-terminal, for tests, benchmarks
// and demonstrations without hardware. The configuration file format is
// described in Simulator/README.md.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace gwsim {

using Bytes = std::vector<std::uint8_t>;

// The byte a device takes as the order to start (application or loader).
inline constexpr std::uint8_t StartCode = 0x01;

struct Address {
    int net = 0;
    int dev = 0;
    bool operator==(const Address&) const = default;
    auto operator<=>(const Address&) const = default;
};

// Seven type-plate bytes as they travel on the bus.
using Plate = std::array<std::uint8_t, 7>;

// One device as configured. A device without application runs its loader.
struct DeviceConfig {
    Address address;
    bool isGateway = false;         // answers the query "*"
    std::optional<Plate> application;  // none: the device has no application
    Plate loader{};                 // the program loader's plate
    bool startInLoader = false;
    Bytes label;                    // raw bytes (at most 61), zero-padded at FFFF00h
    std::map<int, std::uint8_t> memory;  // preset service memory, location -> byte
};

// What a fault rule does to the reply. The device still carries out the
// request: it is the reply that is lost or damaged, never the request.
enum class FaultKind {
    Drop,      // no reply at all (the client's timeout runs)
    Stall,     // the first half of the reply, then silence
    Garbage,   // the reply with "#?!" inserted in the middle of the line
    BadCrc,    // the reply with a wrong CRC
    NonFrame,  // the line "NAK", which is no frame
    Close,     // close the TCP connection instead of answering (pty: Drop)
    Short,     // the reply without its last character (a 29-character gateway reply)
    Long,      // the reply with one "0" more (a 31-character gateway reply)
    BadAddress,    // the reply with the net digits replaced by "G7" (no hex)
    OtherAddress,  // a whole frame from the next device number (CRC made to fit)
    OtherLocation, // a whole frame from the next location (CRC made to fit)
    Blank,         // the reply with a blank between two bytes in its middle
    Late           // the reply as it is, lateMillis later than the device would send it
};

// The kind of request a rule matches: the gateway query "*" is Query.
enum class Access { Any, Read, Write, Query };

// Applies to the requests it matches (access, and address and location when
// set; a query matches with the gateway's address and FFFFF0h): after
// skipping `skip` of them, to the next `times` (negative: to all that
// follow). Every rule counts the requests it matches; when several are
// active for one request, the first in order acts.
struct FaultRule {
    FaultKind kind = FaultKind::Drop;
    Access access = Access::Any;
    std::optional<Address> address;  // none: any device
    std::optional<int> location;     // none: any location
    int skip = 0;
    int times = -1;
    int lateMillis = 0;  // Late only: how much later the reply leaves
};

// What an address without a device gets: nothing, or the line "NAK".
enum class AbsentMode { Silent, NonFrame };

struct Config {
    std::vector<DeviceConfig> devices;
    std::vector<FaultRule> faults;
    AbsentMode absent = AbsentMode::NonFrame;
};

// Parses a configuration text; on failure error names the line and the fault.
bool parseConfig(const std::string& text, Config& config, std::string& error);
// A small bus of a gateway and a few devices, used when no file is given.
Config demoConfig();
// The configuration text of that demo bus.
std::string demoConfigText();

// The state of one simulated device, for tests to inspect.
struct DeviceState {
    Address address;
    bool inLoader = false;
    Plate plate{};                       // the plate it reports now
    Bytes label;
    std::map<int, std::uint8_t> flash;   // bytes written in its latest loader session
    std::map<int, std::uint8_t> memory;  // service memory
};

namespace detail {
struct Reply;
}

// Decides what goes back for one request line in place of the simulated bus.
using Player = std::function<detail::Reply(const std::string& line)>;

class Simulator {
public:
    explicit Simulator(Config config);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // listenTcp, openPty, setLine and setLogFile are meant to be called before start().
    // Listens on 127.0.0.1 at port (0: any free port). False with error set on failure.
    bool listenTcp(std::uint16_t port, std::string& error);
    // Opens a pseudo-terminal; when linkPath is not empty a symbolic link of
    // that name points at its slave. False with error set on failure.
    bool openPty(const std::string& linkPath, std::string& error);
    // Paces every link like a serial line of baud bits per second, 8N1 (10
    // bit times a character, both ways; 0: as fast as the link goes), and
    // lets every device wait turnaroundMillis after a request's line end
    // before it answers.
    void setLine(unsigned baud, int turnaroundMillis);
    std::uint16_t tcpPort() const;
    std::string tcpInterface() const;  // "127.0.0.1:<port>"
    std::string ptyPath() const;       // the slave's path (or the link when one was made)

    // Serves in a background thread until stop() or destruction.
    void start();
    // Serves in the calling thread until stop() is called from elsewhere or
    // a signal sets the flag passed to run(); each wait is bounded.
    void run(const std::atomic<bool>* externalStop = nullptr);
    void stop();

    // Every request line received, in order, without its line end (CR LF or
    // LF); empty lines included. Keeps the latest 100000 lines.
    std::vector<std::string> requestLog() const;
    void clearRequestLog();
    // Writes each request line to this file as well, one a line, the file
    // started anew (empty: none). The first form ignores a failure to open.
    void setLogFile(const std::string& path);
    bool setLogFile(const std::string& path, std::string& error);
    // Characters received and sent over all links, and the answers sent
    // (lines or parts of one), since the start.
    struct Traffic {
        std::uint64_t received = 0;
        std::uint64_t sent = 0;
        std::uint64_t answers = 0;
    };
    Traffic traffic() const;
    // The current state of the device now at address (or the one that started there).
    std::optional<DeviceState> device(const Address& address) const;
    // Every request line is answered by player instead of the bus (a replay
    // of a recorded session); the bus then sees no request. Before start().
    void setPlayer(Player player);
    // Fault rules added while serving count the requests from then on.
    void addFault(const FaultRule& rule);
    void clearFaults();
    // The pseudo-terminal's slave path itself (/dev/pts/N); empty without one.
    std::string ptySlavePath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace gwsim
