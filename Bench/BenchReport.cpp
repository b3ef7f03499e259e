// What the run record (DUREVU_REPORT) costs: the real durevu program, a
// scan of 254 present devices and an upload of a 64 KiB firmware over
// loopback TCP against the gateway simulator, each run without and with
// the record. The runs alternate within a round (which goes first swaps
// from round to round), so that each ratio compares two runs made close
// together; the medians of the times and of the per-round ratios are shown,
// wall time and the CPU time of the durevu process alike. The output goes
// to a file, as when a technician logs it; the record to one file that
// grows over the rounds, as a day's report does.
//
// Usage: BenchReport [scan rounds, default 31] [upload rounds, default 7]
#include "BenchBus.h"
#include "BenchFirmware.h"
#include "Support/Process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

using bench::Devices;
using bench::median;
using bench::Net;

constexpr int FirmwareBytes = 64 * 1024;

struct Timing {
    double wall = -1;  // seconds; -1 when the run failed
    double cpu = 0;    // user and system seconds of the process
};

// durevu with its standard output and error going to outputPath, with or
// without DUREVU_REPORT=reportPath.
Timing runDurevuTimed(const std::vector<std::string>& words, const std::string& outputPath,
                      const std::string& reportPath, bool withReport)
{
    std::vector<std::string> all{DUREVU_BIN};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : all)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int file = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0)
        return {};
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(file, 1);
        ::dup2(file, 2);
        if (withReport)
            ::setenv("DUREVU_REPORT", reportPath.c_str(), 1);
        else
            ::unsetenv("DUREVU_REPORT");
        // A hang ends by the alarm, which outlives the exec.
        ::alarm(120);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = -1;
    struct rusage usage {};
    while (pid > 0 && ::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    Timing timing;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(file);
    if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        timing.wall = wall;
    timing.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                 + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return timing;
}

std::size_t lineCount(const std::string& path)
{
    const std::string text = readFile(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Runs the words `rounds` times without and with the record and prints the
// figures; true when every run succeeded, each with the record left one
// line, and the median wall cost is at most 1 %.
bool compare(const char* name, const std::vector<std::string>& words, int rounds, const TempDir& dir,
             const std::string& expectedEnd)
{
    const std::string report = dir.file(std::string(name) + ".jsonl");
    const std::string output = dir.file("output.txt");
    std::vector<double> wallWithout, wallWith, cpuWithout, cpuWith, wallRatio, cpuRatio;
    bool ok = true;
    // One run of each to warm up the simulator, the file cache and the report file.
    runDurevuTimed(words, output, report, false);
    runDurevuTimed(words, output, report, true);
    const std::size_t linesBefore = lineCount(report);
    for (int r = 0; r < rounds; ++r) {
        Timing without;
        Timing with;
        for (int k = 0; k < 2; ++k) {
            const bool reporting = (k == 0) == (r % 2 == 1);
            const Timing timing = runDurevuTimed(words, output, report, reporting);
            const std::string printed = readFile(output);
            ok = ok && timing.wall >= 0 && printed.size() >= expectedEnd.size()
                 && printed.compare(printed.size() - expectedEnd.size(), expectedEnd.size(), expectedEnd) == 0;
            (reporting ? with : without) = timing;
        }
        wallWithout.push_back(without.wall);
        wallWith.push_back(with.wall);
        cpuWithout.push_back(without.cpu);
        cpuWith.push_back(with.cpu);
        wallRatio.push_back(with.wall / without.wall);
        if (without.cpu > 0)
            cpuRatio.push_back(with.cpu / without.cpu);
    }
    ok = ok && lineCount(report) == linesBefore + static_cast<std::size_t>(rounds);

    const double cost = median(wallRatio) - 1.0;
    std::printf("%s, %d rounds (medians)\n", name, rounds);
    std::printf("  %-26s %12s %12s\n", "", "wall s", "CPU s");
    std::printf("  %-26s %12.4f %12.4f\n", "without the record", median(wallWithout), median(cpuWithout));
    std::printf("  %-26s %12.4f %12.4f\n", "with the record", median(wallWith), median(cpuWith));
    std::printf("  %-26s %+11.2f%% %+11.2f%%\n", "cost (median of ratios)", cost * 100,
                cpuRatio.empty() ? 0.0 : (median(cpuRatio) - 1.0) * 100);
    std::printf("  goal: wall cost at most 1 %%: %s; every run %s; one line per run: %s\n\n",
                cost <= 0.01 ? "met" : "NOT met", ok ? "succeeded" : "did NOT succeed",
                lineCount(report) == linesBefore + static_cast<std::size_t>(rounds) ? "yes" : "NO");
    return ok && cost <= 0.01;
}

}  // namespace

int main(int argc, char* argv[])
{
    const int scanRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    const int uploadRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    const std::unique_ptr<gwsim::Simulator> sim = bench::startSimulator("BenchReport", bench::fullNetText());
    if (!sim)
        return 1;

    TempDir dir;
    std::vector<std::uint8_t> image;
    const std::string firmware = dir.write("fw.hex", firmwareHex(FirmwareBytes, image));

    const std::string devices = std::to_string(Devices);
    const bool scanOk = compare("scan of 254 devices", {"scan", sim->tcpInterface(), std::to_string(Net), "1", devices},
                                scanRounds, dir, "Scanned: " + devices + ", found: " + devices + ".\n\n");
    // force: from the second run on the device already holds this version.
    const bool uploadOk = compare("upload of 64 KiB", {"upload", firmware, sim->tcpInterface(), "200.7", "force"},
                                  uploadRounds, dir, "200.007: Programming device successful.\n\n");
    return scanOk && uploadOk ? 0 : 1;
}
