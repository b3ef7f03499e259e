// durevu-sim: serves a simulated RavUZE gateway, or plays back a recorded
// session, until SIGINT or SIGTERM. Exit status 0 after such a signal, 1
// when it cannot serve (port taken, no pseudo-terminal, unwritable file), 2
// for a usage, configuration or trace error, 3 when a replay left the trace
// or was stopped before its end.
#include "GatewaySim.h"
#include "SimReplay.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int ExitServeFailure = 1;
constexpr int ExitUsage = 2;
constexpr int ExitReplayDiverged = 3;

const char* const UsageText =
    "durevu-sim: a simulated RavUZE gateway and its devices, for durevu.\n"
    "\n"
    "Usage: durevu-sim [--config FILE] [--tcp PORT] [--pty LINK] [--port-file FILE] [--log FILE]\n"
    "                  [--baud RATE] [--turnaround MS]\n"
    "       durevu-sim --replay TRACE [--tcp PORT] [--pty LINK] [--port-file FILE] [--log FILE]\n"
    "                  [--baud RATE] [--turnaround MS]\n"
    "       durevu-sim --print-demo\n"
    "       durevu-sim --help\n"
    "\n"
    "  --config FILE     the bus to play; without it the demo bus (see --print-demo)\n"
    "  --replay TRACE    play back the gateway of a trace that durevu wrote with\n"
    "                    DUREVU_TRACE: each request line that arrives gets the\n"
    "                    reply recorded for it, in the trace's order; a request\n"
    "                    that differs gets no answer and is reported on standard\n"
    "                    error with the trace's line\n"
    "  --tcp PORT        serve TCP on 127.0.0.1:PORT, 0 for any free port\n"
    "  --pty LINK        serve a pseudo-terminal whose slave is reachable as the\n"
    "                    symbolic link LINK (durevu gateway LINK)\n"
    "  --port-file FILE  write the TCP port number to FILE once listening\n"
    "  --log FILE        write every request line received to FILE\n"
    "  --baud RATE       pace every link like a serial line of RATE bit/s, 8N1\n"
    "                    (10 bit times a character, both ways), e.g. 57600\n"
    "  --turnaround MS   let every device wait MS milliseconds after a request\n"
    "                    before it answers\n"
    "  --print-demo      print the demo bus configuration and exit\n"
    "  --help            print this text and exit\n"
    "\n"
    "Without --tcp and --pty it serves TCP on any free port. It runs until\n"
    "SIGINT or SIGTERM and then removes its link and port file.\n"
    "Exit status: 0 after a signal, 1 when it cannot serve, 2 for a usage,\n"
    "configuration or trace error; with --replay 3 when a request left the\n"
    "trace or the replay was stopped before every recorded request was asked.\n";

std::atomic<bool> signalled{false};

void onSignal(int) { signalled = true; }

void say(const std::string& text) { std::cout << "durevu-sim: " << text << std::endl; }

int usageError(const std::string& text)
{
    say(text);
    say("Use durevu-sim --help for the usage.");
    return ExitUsage;
}

struct Options {
    std::string config;
    std::string replay;
    bool tcp = false;
    std::uint16_t port = 0;
    std::string pty;
    std::string portFile;
    std::string log;
    unsigned baud = 0;
    int turnaround = 0;
    bool help = false;
    bool printDemo = false;
};

// Decimal digits only, with a value within min..max.
bool parseNumber(const std::string& text, long min, long max, long& value)
{
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= min && value <= max;
}

bool parsePort(const std::string& text, std::uint16_t& port)
{
    if (text.empty() || text.size() > 5) return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Returns -1 when the options are fine, else the exit status after the message.
int parseOptions(const std::vector<std::string>& args, Options& options)
{
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
            continue;
        }
        if (option == "--print-demo") {
            options.printDemo = true;
            continue;
        }
        bool takesValue = option == "--config" || option == "--replay" || option == "--tcp" || option == "--pty" ||
                          option == "--port-file" || option == "--log" || option == "--baud" ||
                          option == "--turnaround";
        if (!takesValue) return usageError("Unknown option \"" + option + "\".");
        for (const std::string& earlier : seen)
            if (earlier == option) return usageError("Option " + option + " given twice.");
        seen.push_back(option);
        if (i + 1 >= args.size()) return usageError("Option " + option + " needs a value.");
        const std::string& value = args[++i];
        if (value.empty()) return usageError("Option " + option + " needs a value that is not empty.");
        if (option == "--config") {
            options.config = value;
        } else if (option == "--replay") {
            options.replay = value;
        } else if (option == "--tcp") {
            if (!parsePort(value, options.port)) return usageError("\"" + value + "\" is no TCP port (0..65535).");
            options.tcp = true;
        } else if (option == "--pty") {
            options.pty = value;
        } else if (option == "--baud") {
            long baud = 0;
            if (!parseNumber(value, 50, 4000000, baud))
                return usageError("\"" + value + "\" is no baud rate (50..4000000).");
            options.baud = static_cast<unsigned>(baud);
        } else if (option == "--turnaround") {
            long millis = 0;
            if (!parseNumber(value, 0, 60000, millis))
                return usageError("\"" + value + "\" is no turnaround in milliseconds (0..60000).");
            options.turnaround = static_cast<int>(millis);
        } else if (option == "--port-file") {
            options.portFile = value;
        } else {
            options.log = value;
        }
    }
    return -1;
}

bool readWhole(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) return false;
    text = content.str();
    return true;
}

// Written beside and renamed into place, so a script that waits for the
// file never reads half a number.
bool writePortFile(const std::string& path, std::uint16_t port)
{
    std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << port << '\n';
        if (!file.flush()) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::string addressText(const gwsim::Address& address)
{
    return std::to_string(address.net) + "." + std::to_string(address.dev);
}

// "A90170 V1.0 B90060" when the bytes read as a plate, else the hex bytes.
std::string plateText(const gwsim::Plate& plate)
{
    auto digit = [](int nibble) { return static_cast<char>('0' + nibble); };
    bool clean = (plate[0] >> 4) == 0xA && (plate[4] >> 4) == 0xB;
    for (int i = 0; i < 7; ++i) {
        bool markerNibble = i == 0 || i == 4;
        if ((plate[i] & 0x0F) > 9 || (!markerNibble && (plate[i] >> 4) > 9)) clean = false;
    }
    if (clean) {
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
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : plate) text += {Hex[byte >> 4], Hex[byte & 0x0F]};
    return text;
}

void describeBus(const gwsim::Config& config)
{
    say("Playing " + std::to_string(config.devices.size()) + " device(s), " + std::to_string(config.faults.size()) +
        " fault rule(s); absent devices " +
        (config.absent == gwsim::AbsentMode::Silent ? "stay silent." : "get a line that is no frame."));
    for (const gwsim::DeviceConfig& device : config.devices) {
        std::string text = "Device " + addressText(device.address) + (device.isGateway ? " (gateway)" : "") + ": ";
        text += device.application ? "application " + plateText(*device.application) : std::string("no application");
        text += ", loader " + plateText(device.loader);
        text += (device.startInLoader || !device.application) ? ", running its loader." : ", running its application.";
        say(text);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    int failure = parseOptions(std::vector<std::string>(argv + 1, argv + argc), options);
    if (failure >= 0) return failure;
    if (options.help) {
        std::cout << UsageText << std::flush;
        return 0;
    }
    if (options.printDemo) {
        std::cout << gwsim::demoConfigText() << std::flush;
        return 0;
    }
    if (!options.portFile.empty() && options.pty.size() && !options.tcp)
        return usageError("Option --port-file needs TCP; add --tcp.");

    if (!options.replay.empty() && !options.config.empty())
        return usageError("Options --replay and --config do not go together: a replay plays the trace's gateway.");

    gwsim::Replay replay;
    if (!options.replay.empty()) {
        std::string text;
        if (!readWhole(options.replay, text)) return say("Cannot read the trace \"" + options.replay + "\"."), ExitUsage;
        std::string error;
        if (!replay.parse(text, error)) return say("Trace \"" + options.replay + "\", " + error), ExitUsage;
    }

    gwsim::Config config = gwsim::demoConfig();
    if (!options.config.empty()) {
        std::string text;
        if (!readWhole(options.config, text)) return say("Cannot read the configuration file \"" + options.config + "\"."), ExitUsage;
        std::string error;
        if (!gwsim::parseConfig(text, config, error))
            return say("Configuration file \"" + options.config + "\", " + error), ExitUsage;
    }
    if (!options.tcp && options.pty.empty()) options.tcp = true;

    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    gwsim::Simulator simulator(config);
    simulator.setLine(options.baud, options.turnaround);
    std::string error;
    if (options.tcp && !simulator.listenTcp(options.port, error)) return say(error), ExitServeFailure;
    if (!options.pty.empty() && !simulator.openPty(options.pty, error)) return say(error), ExitServeFailure;
    if (!options.log.empty() && !simulator.setLogFile(options.log, error)) return say(error), ExitServeFailure;
    if (!options.portFile.empty() && !writePortFile(options.portFile, simulator.tcpPort()))
        return say("Cannot write the port file \"" + options.portFile + "\"."), ExitServeFailure;

    if (options.replay.empty()) {
        describeBus(config);
    } else {
        say("Replaying " + std::to_string(replay.exchanges().size()) + " request(s) of " +
            std::to_string(replay.runs()) + " run(s) from \"" + options.replay + "\".");
        simulator.setPlayer([&replay](const std::string& line) {
            const bool wasLeft = replay.diverged();
            const bool wasComplete = replay.complete();
            gwsim::detail::Reply reply = replay.answer(line);
            if (replay.diverged() && !wasLeft)
                std::cerr << "durevu-sim: Replay left the trace at " << replay.divergence() << std::endl;
            if (replay.complete() && !wasComplete)
                say("Replay complete: every recorded request was asked in order.");
            return reply;
        });
        // A trace of runs that never reached the gateway has nothing to ask.
        if (replay.complete()) say("Replay complete: every recorded request was asked in order.");
    }
    if (options.tcp) say("Listening on " + simulator.tcpInterface() + ".");
    if (!options.pty.empty()) say("Pseudo-terminal " + simulator.ptySlavePath() + " linked as " + options.pty + ".");
    if (options.baud > 0)
        say("Pacing every link at " + std::to_string(options.baud) + " baud, 8N1.");
    if (options.turnaround > 0)
        say("Devices answer " + std::to_string(options.turnaround) + " ms after a request.");

    simulator.run(&signalled);

    if (!options.portFile.empty()) std::remove(options.portFile.c_str());
    say("Stopped.");
    if (!options.replay.empty() && !replay.complete()) {
        if (!replay.diverged())
            std::cerr << "durevu-sim: Replay stopped before the end of the trace, at " << replay.whereStopped()
                      << std::endl;
        return ExitReplayDiverged;
    }
    return 0;
}
