// durevu-sim: serves a simulated RavUZE gateway, or plays back a recorded
// session, until SIGINT or SIGTERM. Exit status 0 after such a signal, 1
// when it cannot serve (port taken, no pseudo-terminal, unwritable file), 2
// for a usage, configuration or trace error, 3 when a replay left the trace
// or was stopped before its end.
#include "GatewaySim.h"
#include "SimBus.h"
#include "SimOptions.h"
#include "SimReplay.h"
#include "SimSignals.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int ExitServeFailure = 1;
constexpr int ExitUsage = 2;
constexpr int ExitReplayDiverged = 3;

// The exit status of a step of the start that failed; none when it went through.
using Failure = std::optional<int>;

std::atomic<bool> signalled{false};

// What the simulator does goes to standard output; what went wrong with a
// replay goes to standard error, so that a script can tell them apart.
void say(const std::string& text) { std::cout << "durevu-sim: " << text << std::endl; }
void complain(const std::string& text) { std::cerr << "durevu-sim: " << text << std::endl; }

int failWith(int status, void (*print)(const std::string&), const std::string& text)
{
    print(text);
    return status;
}

int usageError(const std::string& text)
{
    say(text);
    say("Use durevu-sim --help for the usage.");
    return ExitUsage;
}

int printed(const std::string& text)
{
    std::cout << text << std::flush;
    return 0;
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

std::string quotedName(const std::string& name) { return "\"" + name + "\""; }

// A run that another version of durevu wrote may word its events
// differently; the replay goes on, and the user knows why if it then leaves
// the trace.
void nameOtherVersions(const gwsim::Options& options, const gwsim::Replay& replay)
{
    for (const gwsim::RecordedRun& run : replay.runsInPlay())
        if (run.version != DUREVU_VERSION)
            complain("Trace " + quotedName(options.replay) + ", line " + std::to_string(run.line) +
                     ": a run of durevu " + run.version + ", replayed as one of durevu " + DUREVU_VERSION + ".");
}

Failure loadReplay(const gwsim::Options& options, gwsim::Replay& replay)
{
    if (options.replay.empty()) return std::nullopt;
    std::string text;
    if (!readWhole(options.replay, text))
        return failWith(ExitUsage, complain, "Cannot read the trace " + quotedName(options.replay) + ".");
    std::string error;
    if (!replay.parse(text, error))
        return failWith(ExitUsage, complain, "Trace " + quotedName(options.replay) + ", " + error);
    if (options.run && !replay.selectRun(*options.run))
        return failWith(ExitUsage, complain,
                        "Trace " + quotedName(options.replay) + " holds " + std::to_string(replay.runs().size()) +
                            " run(s); there is no run " + std::to_string(*options.run) + ".");
    nameOtherVersions(options, replay);
    return std::nullopt;
}

Failure loadConfig(const gwsim::Options& options, gwsim::Config& config)
{
    config = gwsim::demoConfig();
    if (options.config.empty()) return std::nullopt;
    std::string text;
    if (!readWhole(options.config, text))
        return failWith(ExitUsage, say, "Cannot read the configuration file " + quotedName(options.config) + ".");
    std::string error;
    if (!gwsim::parseConfig(text, config, error))
        return failWith(ExitUsage, say, "Configuration file " + quotedName(options.config) + ", " + error);
    return std::nullopt;
}

Failure openLinks(gwsim::Simulator& simulator, const gwsim::Options& options)
{
    std::string error;
    if (options.tcp && !simulator.listenTcp(options.port, error)) return failWith(ExitServeFailure, say, error);
    if (!options.pty.empty() && !simulator.openPty(options.pty, error)) return failWith(ExitServeFailure, say, error);
    if (!options.log.empty() && !simulator.setLogFile(options.log, error))
        return failWith(ExitServeFailure, say, error);
    if (!options.portFile.empty() && !writePortFile(options.portFile, simulator.tcpPort()))
        return failWith(ExitServeFailure, say, "Cannot write the port file " + quotedName(options.portFile) + ".");
    return std::nullopt;
}

std::string addressText(const gwsim::Address& address)
{
    return std::to_string(address.net) + "." + std::to_string(address.dev);
}

void describeBus(const gwsim::Config& config)
{
    say("Playing " + std::to_string(config.devices.size()) + " device(s), " + std::to_string(config.faults.size()) +
        " fault rule(s); absent devices " +
        (config.absent == gwsim::AbsentMode::Silent ? "stay silent." : "get a line that is no frame."));
    for (const gwsim::DeviceConfig& device : config.devices) {
        using gwsim::detail::plateText;
        std::string text = "Device " + addressText(device.address) + (device.isGateway ? " (gateway)" : "") + ": ";
        text += device.application ? "application " + plateText(*device.application) : std::string("no application");
        text += ", loader " + plateText(device.loader);
        text += (device.startInLoader || !device.application) ? ", running its loader." : ", running its application.";
        say(text);
    }
}

void describeReplay(const gwsim::Options& options, const gwsim::Replay& replay)
{
    const std::string requests = "Replaying " + std::to_string(replay.exchanges().size()) + " request(s) of ";
    const std::string runs = options.run ? "run " + std::to_string(*options.run) + " of " +
                                                   std::to_string(replay.runs().size())
                                             : std::to_string(replay.runs().size()) + " run(s)";
    say(requests + runs + " from " + quotedName(options.replay) + ".");
}

void sayComplete() { say("Replay complete: every recorded request was asked in order."); }

// Lets the simulator answer from the trace, and says when the replay leaves
// it or has asked every request.
void playReplay(gwsim::Simulator& simulator, gwsim::Replay& replay)
{
    simulator.setPlayer([&replay](const std::string& line) {
        const bool wasLeft = replay.diverged();
        const bool wasComplete = replay.complete();
        gwsim::detail::Reply reply = replay.answer(line);
        if (replay.diverged() && !wasLeft) complain("Replay left the trace at " + replay.divergence());
        if (replay.complete() && !wasComplete) sayComplete();
        return reply;
    });
    // A trace of runs that never reached the gateway has nothing to ask.
    if (replay.complete()) sayComplete();
}

void describeLinks(const gwsim::Simulator& simulator, const gwsim::Options& options)
{
    if (options.tcp) say("Listening on " + simulator.tcpInterface() + ".");
    if (!options.pty.empty()) say("Pseudo-terminal " + simulator.ptySlavePath() + " linked as " + options.pty + ".");
    if (options.baud > 0) say("Pacing every link at " + std::to_string(options.baud) + " baud, 8N1.");
    if (options.turnaround > 0)
        say("Devices answer " + std::to_string(options.turnaround) + " ms after a request.");
}

// The exit status once the signal came: a replay that did not ask every
// recorded request, in order, did not reproduce the session.
int replayStatus(const gwsim::Options& options, const gwsim::Replay& replay)
{
    if (options.replay.empty() || replay.complete()) return 0;
    if (!replay.diverged()) complain("Replay stopped before the end of the trace, at " + replay.whereStopped());
    return ExitReplayDiverged;
}

int serve(gwsim::Options& options, const gwsim::Config& config, gwsim::Replay& replay)
{
    if (!options.tcp && options.pty.empty()) options.tcp = true;
    gwsim::catchStopSignals(signalled);
    gwsim::Simulator simulator(config);
    simulator.setLine(options.baud, options.turnaround);
    if (Failure failure = openLinks(simulator, options)) return *failure;
    if (options.replay.empty()) {
        describeBus(config);
    } else {
        describeReplay(options, replay);
        playReplay(simulator, replay);
    }
    describeLinks(simulator, options);
    simulator.run(&signalled);
    if (!options.portFile.empty()) std::remove(options.portFile.c_str());
    say("Stopped.");
    return replayStatus(options, replay);
}

}  // namespace

int main(int argc, char** argv)
{
    gwsim::Options options;
    if (std::optional<std::string> refused = gwsim::parseOptions({argv + 1, argv + argc}, options))
        return usageError(*refused);
    if (options.help) return printed(gwsim::UsageText);
    if (options.printDemo) return printed(gwsim::demoConfigText());
    gwsim::Replay replay;
    if (Failure failure = loadReplay(options, replay)) return *failure;
    gwsim::Config config;
    if (Failure failure = loadConfig(options, config)) return *failure;
    return serve(options, config, replay);
}
