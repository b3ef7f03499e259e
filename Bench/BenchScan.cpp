// A scan of 254 present devices by the real durevu program against the
// gateway simulator, over loopback TCP and over a pseudo-terminal: wall time
// of the whole run (process start included) and exchanges per second.
// Beside it, the reference: the very request lines durevu sent, replayed by a
// minimal client that writes each line whole and reads the reply until LF,
// so the figure shows what the program adds to the link itself. The replay
// runs twice each round: on a thread of this process, where no process has
// to start; and as ReplayClient, a program of its own that is started as
// durevu is. The scan's output goes to a file, as when a technician logs it;
// a second scan has it read from a pipe as it comes, as the tests do, which
// wakes this process for every line. The wall time of "durevu version" shows
// what starting and ending a process costs on this machine.
//
// Rounds alternate the runs, so that each ratio compares runs made close
// together; the medians of the times and of the per-round ratios are shown.
//
// Usage: BenchScan [rounds per link, default 5]
#include "BenchBus.h"
#include "ReferenceClient.h"
#include "Support/Process.h"

#include <algorithm>
#include <cerrno>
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
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

using bench::Devices;
using bench::median;
using bench::Net;

// A program run with its standard output and error going to a file: wall
// seconds from the start to the end of the process, -1 when it failed; the
// file's content in output.
double runToFile(const std::vector<std::string>& words, std::string& output)
{
    char path[] = "/tmp/durevu-benchscan-XXXXXX";
    const int file = ::mkstemp(path);
    if (file < 0)
        return -1;
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(file, 1);
        ::dup2(file, 2);
        // The scan ends in well under a second; a hang ends by the alarm,
        // which outlives the exec, so that the parent can simply wait.
        ::alarm(30);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = -1;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(file);
    output = readFile(path);
    ::unlink(path);
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

std::vector<std::string> scanWords(const std::string& link)
{
    return {"scan", link, std::to_string(Net), "1", std::to_string(Devices)};
}

std::vector<std::string> scanArgv(const std::string& link)
{
    std::vector<std::string> argv = scanWords(link);
    argv.insert(argv.begin(), DUREVU_BIN);
    return argv;
}

bool scanSucceeded(const std::string& output)
{
    const std::string summary = "Scanned: " + std::to_string(Devices) + ", found: " + std::to_string(Devices) + ".\n\n";
    return output.size() >= summary.size()
           && output.compare(output.size() - summary.size(), summary.size(), summary) == 0;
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

struct Round {
    double filed = 0;    // durevu, output to a file
    double piped = 0;    // durevu, output read from a pipe as it comes
    double replay = 0;   // the lines replayed by a thread of this process
    double program = 0;  // the lines replayed by ReplayClient, a process of its own
    double start = 0;    // durevu version
};

void runLink(const char* name, gwsim::Simulator& sim, const std::string& link, bool tcp, int rounds)
{
    // The lines to replay are those of a first scan, which also warms up
    // the simulator and the file cache.
    sim.clearRequestLog();
    std::string output;
    if (runToFile(scanArgv(link), output) < 0 || !scanSucceeded(output)) {
        std::printf("%-4s the scan failed\n", name);
        return;
    }
    const std::vector<std::string> lines = sim.requestLog();
    std::string linesText;
    for (const std::string& line : lines)
        linesText += line + "\n";
    TempDir dir;
    const std::string linesFile = dir.write("lines", linesText);
    const std::string replayTarget = tcp ? std::to_string(sim.tcpPort()) : sim.ptyPath();

    std::vector<Round> results;
    for (int i = 0; i < rounds; ++i) {
        Round round;
        round.filed = runToFile(scanArgv(link), output);
        const bool filedOk = round.filed > 0 && scanSucceeded(output);
        const ProcessResult piped = runDurevu(scanWords(link), 120);
        round.piped = piped.seconds;
        const bool pipedOk = piped.status == 0 && piped.err.empty() && scanSucceeded(piped.out);
        const int fd = tcp ? reference::connectTcp(sim.tcpPort()) : reference::openRawPty(sim.ptyPath());
        round.replay = fd >= 0 ? replay(fd, lines) : -1;
        if (fd >= 0)
            ::close(fd);
        round.program = runToFile({REPLAY_CLIENT_BIN, replayTarget, linesFile}, output);
        round.start = runDurevu({"version"}, 30).seconds;
        if (!filedOk || !pipedOk || round.replay <= 0 || round.program <= 0) {
            std::printf("%-4s round %d failed (scan to file %s, scan to pipe %s, replay %s, ReplayClient %s)\n", name,
                        i + 1, filedOk ? "ok" : "failed", pipedOk ? "ok" : "failed",
                        round.replay > 0 ? "ok" : "failed", round.program > 0 ? "ok" : "failed");
            return;
        }
        results.push_back(round);
    }

    const auto column = [&](auto of) {
        std::vector<double> values;
        for (const Round& round : results)
            values.push_back(of(round));
        return median(values);
    };
    const double filed = column([](const Round& r) { return r.filed; });
    std::printf("%-4s %5zu %8.1f %8.1f %7.2f %8.1f %7.2f %8.1f %7.2f %7.2f %8.1f\n", name, lines.size(),
                1000 * filed, 1000 * column([](const Round& r) { return r.replay; }),
                column([](const Round& r) { return r.filed / r.replay; }),
                1000 * column([](const Round& r) { return r.piped; }),
                column([](const Round& r) { return r.piped / r.replay; }),
                1000 * column([](const Round& r) { return r.program; }),
                column([](const Round& r) { return r.program / r.replay; }),
                column([](const Round& r) { return r.filed / r.program; }),
                1000 * column([](const Round& r) { return r.start; }));
    std::printf("%-4s %5s %8.0f exchanges per second, %.3f ms each\n", "", "", lines.size() / filed,
                1000 * filed / static_cast<double>(lines.size()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1 || rounds > 50) {
        std::printf("usage: BenchScan [rounds per link, 1..50]\n");
        return 1;
    }
    const std::unique_ptr<gwsim::Simulator> simulator = bench::startSimulator("simulator", bench::fullNetText(), true);
    if (!simulator)
        return 1;
    gwsim::Simulator& sim = *simulator;

    std::printf("durevu scan %d %d..%d: %d present devices, medians of %d rounds; times in ms\n", Net, 1, Devices,
                Devices, rounds);
    std::printf("%-4s %5s %8s %8s %7s %8s %7s %8s %7s %7s %8s\n", "link", "lines", "durevu", "replay", "x rep",
                "piped", "x rep", "client", "x rep", "x cli", "start");
    runLink("tcp", sim, sim.tcpInterface(), true, rounds);
    runLink("pty", sim, sim.ptyPath(), false, rounds);
    sim.stop();
    return 0;
}
