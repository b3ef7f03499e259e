// durevu info on a HEX file just under the 16 MiB limit, without and with
// the run record (DUREVU_REPORT, which adds the file's SHA-256), beside two
// tools that read the same file: objcopy (HEX to binary) and srec_info. For
// each:
// wall time of the whole process, best and median of the runs, and its peak
// resident memory, and the processor time it took (user and system). The
// runs of the three alternate, so that a busy machine slows them alike; the
// best run is the one least disturbed, and the goal is judged on it. On a
// machine that other work keeps busy, the wall times wait for a processor
// more than they work; the processor times show the work alone. The file is about 6 MB of data in 16-byte records with extended
// linear address records, written by srec_cat.
//
// Usage: BenchInfo [runs, default 5]. Needs objcopy, srec_cat and srec_info.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t DataBytes = 6'000'000;
constexpr std::size_t PlateAt = 4'321'000;
constexpr long Limit = 16L * 1024 * 1024;

struct Measure {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system
    long peakKiB = 0;
    std::string out;
};

// Runs argv in dir, with the variables of env added to the environment,
// its output collected in a file; the peak resident set comes from the
// kernel's account of the finished child.
Measure measure(const std::vector<std::string>& argv, const std::string& dir,
                const std::vector<std::string>& env = {})
{
    Measure result;
    const std::string outPath = dir + "/bench-out.txt";
    std::vector<char*> args;
    for (const std::string& word : argv)
        args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    std::vector<char*> variables;
    for (char** at = environ; *at != nullptr; ++at)
        variables.push_back(*at);
    for (const std::string& variable : env)
        variables.push_back(const_cast<char*>(variable.c_str()));
    variables.push_back(nullptr);
    const auto begin = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || ::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(args[0], args.data(), variables.data());
        ::_exit(127);
    }
    if (pid < 0)
        return result;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    result.peakKiB = usage.ru_maxrss;
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::ifstream in(outPath);
    std::ostringstream text;
    text << in.rdbuf();
    result.out = text.str();
    return result;
}

std::string findTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (::access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return {};
}

struct Row {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::vector<Measure> runs;
};

}  // namespace

int main(int argc, char* argv[])
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string objcopy = findTool("objcopy");
    const std::string srecCat = findTool("srec_cat");
    const std::string srecInfo = findTool("srec_info");
    if (objcopy.empty() || srecCat.empty() || srecInfo.empty()) {
        std::printf("BenchInfo: objcopy, srec_cat and srec_info are needed.\n");
        return 2;
    }

    char pattern[] = "/tmp/durevu-bench-info-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::printf("BenchInfo: no temporary directory.\n");
        return 1;
    }
    const std::string dir = pattern;

    // Program-like data: random bytes with erased stretches, and one plate.
    std::vector<char> data(DataBytes);
    std::mt19937 random(11);
    for (char& byte : data)
        byte = static_cast<char>(random());
    for (std::size_t at = 0; at + 4096 < DataBytes; at += 256 * 1024)
        std::fill(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + 4096), '\xFF');
    const char plate[] = "VivEraz\xA9\x01\x70\x10\xB9\x00\x60";
    std::copy(plate, plate + 14, data.begin() + static_cast<long>(PlateAt));
    std::ofstream(dir + "/data.bin", std::ios::binary).write(data.data(), static_cast<long>(data.size()));

    const Measure made = measure({srecCat, "data.bin", "-binary", "-offset", "0x08000000", "-o", "fw.hex",
                                  "-intel", "-line-length=44"},
                                 dir);
    const long size = static_cast<long>(std::filesystem::file_size(dir + "/fw.hex"));
    if (!made.ok || size >= Limit) {
        std::printf("BenchInfo: srec_cat failed or the file is too large (%ld bytes).\n%s", size, made.out.c_str());
        return 1;
    }

    std::vector<Row> rows = {
        {"durevu info", {DUREVU_BIN, "info", "fw.hex"}, {}, {}},
        {"durevu info, with record", {DUREVU_BIN, "info", "fw.hex"}, {"DUREVU_REPORT=" + dir + "/runs.jsonl"}, {}},
        {"objcopy -I ihex -O binary", {objcopy, "-I", "ihex", "-O", "binary", "fw.hex", "fw.bin"}, {}, {}},
        {"srec_info", {srecInfo, "fw.hex", "-intel"}, {}, {}},
    };
    for (int r = 0; r < runs; ++r)
        for (Row& row : rows)
            row.runs.push_back(measure(row.argv, dir, row.env));

    // durevu must have read the file right, or its time means nothing; the
    // record must hold the file's digest.
    const std::string expect = "   Coverage .............: " + std::to_string(DataBytes) + " bytes (100%)\n";
    bool correct = true;
    for (const Row& row : {rows[0], rows[1]})
        correct = correct && row.runs.front().ok && row.runs.front().out.find(expect) != std::string::npos;
    std::ifstream records(dir + "/runs.jsonl");
    std::string record;
    correct = correct && std::getline(records, record) && record.find("\"sha256\":\"") != std::string::npos;

    std::printf("HEX file: %ld bytes, %zu data bytes in 16-byte records from 08000000h, %d runs each\n\n", size,
                DataBytes, runs);
    std::printf("%-28s %14s %16s %14s %16s\n", "program", "best wall [ms]", "median wall [ms]", "best CPU [ms]",
                "peak RSS [MiB]");
    double objcopySeconds = 0;
    double objcopyCpu = 0;
    double durevuSeconds[2] = {0, 0};
    double durevuCpu[2] = {0, 0};
    long durevuPeak = 0;
    for (Row& row : rows) {
        std::vector<double> seconds;
        std::vector<double> cpu;
        std::vector<long> peaks;
        bool ok = true;
        for (const Measure& m : row.runs) {
            seconds.push_back(m.seconds);
            cpu.push_back(m.cpuSeconds);
            peaks.push_back(m.peakKiB);
            ok = ok && m.ok;
        }
        std::sort(seconds.begin(), seconds.end());
        std::sort(cpu.begin(), cpu.end());
        std::sort(peaks.begin(), peaks.end());
        const double best = seconds.front();
        const double median = seconds[seconds.size() / 2];
        const long peak = peaks.back();
        std::printf("%-28s %14.1f %16.1f %14.1f %16.1f%s\n", row.name, best * 1000, median * 1000, cpu.front() * 1000,
                    peak / 1024.0, ok ? "" : "  (failed)");
        if (row.argv[1] == "info") {
            const int recorded = row.env.empty() ? 0 : 1;
            durevuSeconds[recorded] = best;
            durevuCpu[recorded] = cpu.front();
            durevuPeak = std::max(durevuPeak, peak);
        } else if (row.argv[0] == objcopy) {
            objcopySeconds = best;
            objcopyCpu = cpu.front();
        }
    }
    std::printf("\n");
    for (const int recorded : {0, 1})
        std::printf("durevu%s / objcopy best wall time: %.2f (goal <= 0.30), best CPU time: %.2f\n",
                    recorded ? " with record" : "", objcopySeconds > 0 ? durevuSeconds[recorded] / objcopySeconds : 0.0,
                    objcopyCpu > 0 ? durevuCpu[recorded] / objcopyCpu : 0.0);
    std::printf("durevu peak %.1f MiB (goal <= 64); output %s\n", durevuPeak / 1024.0, correct ? "correct" : "WRONG");

    std::filesystem::remove_all(dir);
    return correct ? 0 : 1;
}
