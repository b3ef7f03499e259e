// A scan of 254 present devices by the real durevu program against the
// gateway simulator, over loopback TCP and over a pseudo-terminal: wall time
// of the whole run (process start included) and exchanges per second.
// Beside it, the reference rate: the very request lines durevu sent, replayed
// by a minimal client that writes each line whole and reads the reply until
// LF, so the figure shows what the program adds to the link itself. The
// wall time of "durevu version" in the same run shows how much of that is
// the start and end of a process on this machine.
//
// Usage: BenchScan [runs per link, default 3]; the median run is reported.
#include "ReferenceClient.h"
#include "GatewaySim.h"
#include "Support/Process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Net = 200;
constexpr int Devices = 254;  // 200.1 (the gateway) .. 200.254

std::string busText()
{
    std::string text = "absent nonframe\n";
    for (int dev = 1; dev <= Devices; ++dev) {
        text += "device " + std::to_string(Net) + "." + std::to_string(dev) + (dev == 1 ? " gateway\n" : "\n");
        text += "application A90170 V1.0 B90060\nloader A00005 V0.1 B90060\n";
        text += "label Device " + std::to_string(dev) + "\n";
    }
    return text;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    std::size_t exchanges = 0;
    std::vector<std::string> lines;  // the request lines, for the replay
    double rate() const { return seconds > 0 ? exchanges / seconds : 0; }
};

Run scanOnce(gwsim::Simulator& sim, const std::string& link)
{
    sim.clearRequestLog();
    const ProcessResult result =
        runDurevu({"scan", link, std::to_string(Net), "1", std::to_string(Devices)}, 120);
    Run run;
    run.lines = sim.requestLog();
    run.exchanges = run.lines.size();
    run.seconds = result.seconds;
    const std::string summary = "Scanned: " + std::to_string(Devices) + ", found: " + std::to_string(Devices) + ".\n\n";
    run.ok = result.status == 0 && result.err.empty() && result.out.size() >= summary.size()
             && result.out.compare(result.out.size() - summary.size(), summary.size(), summary) == 0;
    return run;
}

// The same lines, each written whole; seconds for all of them, -1 on failure.
double replay(int fd, const std::vector<std::string>& lines)
{
    const auto start = Clock::now();
    for (const std::string& request : lines) {
        const std::string line = request + "\r\n";
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || !reference::readLine(fd))
            return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median wall time of a process that starts, prints its banner and ends.
double processStart(int runs)
{
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i)
        seconds.push_back(runDurevu({"version"}, 30).seconds);
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

void runLink(const char* name, gwsim::Simulator& sim, const std::string& link, bool tcp, int runs)
{
    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        Run run = scanOnce(sim, link);
        if (!run.ok) {
            std::printf("%-4s the scan failed\n", name);
            return;
        }
        results.push_back(std::move(run));
    }
    std::sort(results.begin(), results.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    const Run& median = results[results.size() / 2];

    const int fd = tcp ? reference::connectTcp(sim.tcpPort()) : reference::openRawPty(sim.ptyPath());
    std::vector<double> references;
    for (int i = 0; fd >= 0 && i < runs; ++i)
        references.push_back(replay(fd, median.lines));
    if (fd >= 0)
        ::close(fd);
    std::sort(references.begin(), references.end());
    const double reference = references.empty() ? -1 : references[references.size() / 2];

    const double start = processStart(runs);
    std::printf("%-4s %9zu %10.3f %12.0f %10.3f", name, median.exchanges, median.seconds, median.rate(),
                1000.0 * median.seconds / static_cast<double>(median.exchanges));
    if (reference > 0)
        std::printf(" %10.3f %8.2f %10.3f %8.2f\n", reference, median.seconds / reference, start,
                    (median.seconds - start) / reference);
    else
        std::printf("  (the reference replay failed)\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    if (runs < 1 || runs > 50) {
        std::printf("usage: BenchScan [runs per link, 1..50]\n");
        return 1;
    }
    gwsim::Config config;
    std::string error;
    if (!gwsim::parseConfig(busText(), config, error)) {
        std::printf("simulator: %s\n", error.c_str());
        return 1;
    }
    gwsim::Simulator sim(config);
    if (!sim.listenTcp(0, error) || !sim.openPty("", error)) {
        std::printf("simulator: %s\n", error.c_str());
        return 1;
    }
    sim.start();

    std::printf("durevu scan %d %d..%d: %d present devices, median of %d runs\n", Net, 1, Devices, Devices, runs);
    std::printf("%-4s %9s %10s %12s %10s %10s %8s %10s %8s\n", "link", "exchanges", "wall s", "per second", "ms each",
                "replay s", "x replay", "start s", "x w/o st");
    runLink("tcp", sim, sim.tcpInterface(), true, runs);
    runLink("pty", sim, sim.ptyPath(), false, runs);
    sim.stop();
    return 0;
}
