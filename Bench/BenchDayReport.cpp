// What `durevu report` costs on a year of a busy team: 100,000 run records
// (uploads with their progress lines, scans, type plates, reads, failures)
// in one file, made as durevu writes them, turned into a table (.csv) and a
// page (.html) by the real program; beside it jq counting the outcomes of
// the same file, once as a pipeline through sort and uniq and once as a
// reduce in jq alone, in the same rounds (which goes first rotates). The
// medians of wall and CPU time are shown, and the peak resident memory of
// durevu for a tenth of the records and for all of them, which must not
// grow with the lines beyond what the page keeps.
//
// Then the page of all the records: its size, and the time headless
// Chromium takes to load and lay it out (--dump-dom), the median of the
// rounds beside an empty page in the same rounds; goal: below 2 MB and
// 5 s.
//
// Usage: BenchDayReport [rounds, default 5] [records, default 100000]
//        BenchDayReport --records <count> <file.jsonl> [seconds between runs, default 60]
//        (only writes the records: 10000 of them 260 s apart are a month)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
    double wall = -1;
    double cpu = 0;
    long maxRssKb = 0;
};

// The program with its arguments, its output thrown away; CPU time and
// memory of it and of everything it waited for.
Timing timed(const std::vector<std::string>& words)
{
    std::vector<char*> argv;
    std::vector<std::string> copy = words;
    for (std::string& word : copy)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    Timing timing;
    timing.wall = std::chrono::duration<double>(Clock::now() - start).count();
    timing.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                 + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    timing.maxRssKb = usage.ru_maxrss;
    return timing;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// Seconds from one run to the next.
long long spacing = 60;

std::string timeOf(long long k)
{
    // One run every spacing seconds from 2026-01-05 07:00:00 UTC, in file
    // order.
    const long long seconds = 7 * 3600 + k * spacing;
    char text[64];
    std::snprintf(text, sizeof text, "2026-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", 1 + seconds / 86400 / 28 % 12,
                  1 + seconds / 86400 % 28, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60, k % 1000);
    return text;
}

// A record as durevu writes it; the kinds in the mix of a commissioning day.
std::string recordOf(long long k)
{
    const std::string head = "{\"durevu\":\"1.2\",\"time\":\"" + timeOf(k) + "\",\"utc_offset\":\"+01:00\",\"seconds\":0.011,\"host\":\"laptop"
                             + std::to_string(k % 7) + "\",";
    const std::string gateway = "127.0.0.1:" + std::to_string(5020 + k % 8);
    const std::string address = "0" + std::to_string(10 + k % 90) + ".0" + std::to_string(10 + k / 7 % 90);
    const std::string link = ",\"link\":{\"exchanges\":37,\"timeouts\":" + std::to_string(k % 97 == 0)
                             + ",\"read_again\":0,\"reopens\":0,\"purged_bytes\":0}}";
    switch (k % 10) {
    case 0:
    case 1:
    case 2:
    case 3: {
        std::string output;
        for (int segment = 0; segment < 32; ++segment) {
            char line[64];
            std::snprintf(line, sizeof line, ",\"Write %06Xh:64 ... done %3d%%.\"", segment * 64, (segment + 1) * 100 / 32);
            output += line;
        }
        return head + "\"command\":\"upload\",\"args\":[\"upload\",\"A90170_V11_B90060.hex\",\"" + gateway + "\",\""
               + address + "\"],\"status\":0,\"outcome\":\"programmed\",\"output\":[\"" + address
               + ": Enter program loader.\",\"" + address + ": Start upload.\"" + output + ",\"" + address
               + ": Upload completed.\",\"" + address + ": Start application.\",\"" + address
               + ": Programming device successful.\"],\"interface\":\"" + gateway + "\",\"address\":\"" + address
               + "\",\"file\":\"A90170_V11_B90060.hex\",\"sha256\":\"4e83c2cdc356123386de79e9a18122efae4cedcbca114c6a7bb6bfd98c06f1dc\","
                 "\"firmware\":{\"application\":\"A90170\",\"version\":\"V1.1\",\"board\":\"B90060\",\"type_code\":"
                 "\"A90170_V11_B90060\",\"segments\":32,\"size\":2048,\"coverage\":2048,\"first\":\"00000000\",\"last\":"
                 "\"000007FF\"},\"device_before\":{\"application\":\"A90170\",\"version\":\"V1.0\",\"board\":\"B90060\","
                 "\"program_loader\":false},\"device_after\":{\"application\":\"A90170\",\"version\":\"V1.1\",\"board\":"
                 "\"B90060\",\"program_loader\":false},\"qualification\":\"newer-version\",\"forced\":false,\"segments\":32,"
                 "\"bytes\":2048,\"repeats\":0"
               + link;
    }
    case 4:
        return head + "\"command\":\"upload\",\"args\":[\"upload\",\"A90170_V11_B90060.hex\",\"" + gateway + "\",\""
               + address + "\"],\"status\":1,\"outcome\":\"refused\",\"output\":[\"durevu: Firmware in "
                           "\\\"A90170_V11_B90060.hex\\\" is destined for different board.\",\"durevu: Upload denied. "
                           "(Use option force).\"],\"interface\":\"" + gateway + "\",\"address\":\"" + address
               + "\",\"file\":\"A90170_V11_B90060.hex\",\"sha256\":\"4e83c2cdc356123386de79e9a18122efae4cedcbca114c6a7bb6bfd98c06f1dc\","
                 "\"device_before\":{\"application\":\"A90180\",\"version\":\"V1.1\",\"board\":\"B90061\",\"program_loader\":"
                 "false},\"device_after\":null,\"qualification\":\"other-board\",\"forced\":false,\"segments\":0,\"bytes\":0,"
                 "\"repeats\":0"
               + link;
    case 5:
        return head + "\"command\":\"scan\",\"args\":[\"scan\",\"" + gateway + "\",\"26\",\"1\",\"8\"],\"status\":0,"
               "\"outcome\":\"ok\",\"output\":[\"026.001: A90100 V2.1 B90010 \\\"Gateway hall 3\\\"\",\"026.002: ---\","
               "\"026.003: ---\",\"026.004: ---\",\"026.005: ---\",\"026.006: ---\",\"026.007: A90170 V1.0 B90060 "
               "\\\"Kitchen\\\"\",\"026.008: ---\",\"Scanned: 8, found: 2.\"],\"interface\":\"" + gateway
               + "\",\"devices\":[{\"address\":\"026.001\",\"application\":\"A90100\",\"version\":\"V2.1\",\"board\":"
                 "\"B90010\",\"program_loader\":false,\"label\":\"Gateway hall 3\"},{\"address\":\"026.007\","
                 "\"application\":\"A90170\",\"version\":\"V1.0\",\"board\":\"B90060\",\"program_loader\":false,"
                 "\"label\":\"Kitchen\"}]"
               + link;
    case 6:
        return head + "\"command\":\"typeplate\",\"args\":[\"typeplate\",\"" + gateway + "\",\"" + address
               + "\"],\"status\":1,\"outcome\":\"no-response\",\"output\":[\"" + address + ": No response.\"],"
               "\"interface\":\"" + gateway + "\",\"address\":\"" + address + "\"" + link;
    default:
        return head + "\"command\":\"typeplate\",\"args\":[\"typeplate\",\"" + gateway + "\",\"" + address
               + "\"],\"status\":0,\"outcome\":\"ok\",\"output\":[\"" + address + ": A90170 V1.1 B90060 \\\"B\xC3\xBCro "
               "2 OG\\\"\"],\"interface\":\"" + gateway + "\",\"address\":\"" + address + "\",\"devices\":[{\"address\":\""
               + address + "\",\"application\":\"A90170\",\"version\":\"V1.1\",\"board\":\"B90060\",\"program_loader\":"
               "false,\"label\":\"B\xC3\xBCro 2 OG\"}]" + link;
    }
}

bool writeRecords(const std::string& path, long long count)
{
    std::ofstream out(path, std::ios::binary);
    for (long long k = 0; k < count; ++k)
        out << recordOf(k) << '\n';
    return static_cast<bool>(out);
}

}  // namespace

// The page of the records: its size and Chromium's time for it.
void measurePage(const std::string& dir, const std::string& records, int rounds)
{
    const std::string page = dir + "/year-page.html";
    if (timed({DUREVU_BIN, "report", page, records}).wall < 0) {
        std::printf("the page could not be made\n");
        return;
    }
    std::ifstream sized(page, std::ios::binary | std::ios::ate);
    std::printf("page: %.2f MB\n", static_cast<double>(sized.tellg()) / 1e6);
    const char* const chromium = "/usr/bin/chromium";
    if (::access(chromium, X_OK) != 0) {
        std::printf("no %s: the page's rendering is not measured\n", chromium);
        return;
    }
    // An empty page beside it, in the same rounds: what the browser's own
    // start costs on this machine at this moment.
    const std::string empty = dir + "/empty.html";
    std::ofstream(empty) << "<!DOCTYPE html>\n<html><body></body></html>\n";
    std::vector<double> wall, emptyWall;
    auto dump = [&](const std::string& file) {
        return timed({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                      "--disable-background-networking", "--disable-component-update", "--disable-sync",
                      "--user-data-dir=" + dir + "/profile", "--dump-dom", "file://" + file})
            .wall;
    };
    for (int round = 0; round < rounds; ++round) {
        wall.push_back(dump(page));
        emptyWall.push_back(dump(empty));
    }
    // The page's own share, the difference of each round's pair: the two
    // ran side by side, so a load that changes between rounds counts less.
    std::vector<double> own;
    std::printf("rounds, the page / an empty page, s:");
    for (std::size_t round = 0; round < wall.size(); ++round) {
        own.push_back(wall[round] - emptyWall[round]);
        std::printf(" %.2f/%.2f", wall[round], emptyWall[round]);
    }
    std::printf("\n");
    std::printf("headless Chromium, --dump-dom: the page %.2f s, an empty page %.2f s, the page's own %.2f s "
                "(medians; goal: below 5 s)\n",
                median(wall), median(emptyWall), median(own));
}

int main(int argc, char** argv)
{
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--records") {
        if (argc == 5)
            spacing = std::max(1LL, std::atoll(argv[4]));
        return writeRecords(argv[3], std::max(1LL, std::atoll(argv[2]))) ? 0 : 2;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const long long count = argc > 2 ? std::max(10LL, std::atoll(argv[2])) : 100000;
    char folder[] = "/tmp/durevu-bench-day.XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 2;
    const std::string dir = folder;
    const std::string records = dir + "/year.jsonl";
    const std::string tenth = dir + "/tenth.jsonl";
    if (!writeRecords(records, count) || !writeRecords(tenth, count / 10)) {
        std::printf("could not write the records\n");
        return 2;
    }
    std::ifstream sized(records, std::ios::binary | std::ios::ate);
    std::printf("%lld records, %.1f MB; %d rounds, medians\n", count, static_cast<double>(sized.tellg()) / 1e6,
                rounds);

    const std::string pipeline = "jq -r .outcome '" + records + "' | sort | uniq -c";
    const std::string reduce = "jq -n 'reduce (inputs | .outcome) as $o ({}; .[$o] += 1)' '" + records + "'";
    struct Contender {
        const char* name;
        std::vector<std::string> words;
        std::vector<double> wall, cpu;
        long maxRssKb = 0;
    };
    std::vector<Contender> contenders = {
        {"durevu report .csv", {DUREVU_BIN, "report", dir + "/year.csv", records}, {}, {}},
        {"durevu report .html", {DUREVU_BIN, "report", dir + "/year.html", records}, {}, {}},
        {"jq | sort | uniq -c", {"/bin/sh", "-c", pipeline}, {}, {}},
        {"jq reduce", {"/bin/sh", "-c", reduce}, {}, {}},
    };
    bool failed = false;
    for (int round = 0; round < rounds; ++round)
        for (std::size_t n = 0; n < contenders.size(); ++n) {
            Contender& contender = contenders[(n + static_cast<std::size_t>(round)) % contenders.size()];
            const Timing timing = timed(contender.words);
            failed = failed || timing.wall < 0;
            contender.wall.push_back(timing.wall);
            contender.cpu.push_back(timing.cpu);
            contender.maxRssKb = std::max(contender.maxRssKb, timing.maxRssKb);
        }
    const double jqCpu = std::min(median(contenders[2].cpu), median(contenders[3].cpu));
    const double jqWall = std::min(median(contenders[2].wall), median(contenders[3].wall));
    std::printf("%-22s %9s %9s %11s %11s %10s\n", "", "wall s", "CPU s", "wall / jq", "CPU / jq", "peak RSS");
    for (const Contender& contender : contenders)
        std::printf("%-22s %9.3f %9.3f %11.2f %11.2f %7ld KB\n", contender.name, median(contender.wall),
                    median(contender.cpu), median(contender.wall) / jqWall, median(contender.cpu) / jqCpu,
                    contender.maxRssKb);
    std::printf("(jq: the faster of the two; goal for durevu: at most 0.50 of it)\n");

    for (const char* output : {"/tenth.csv", "/tenth.html"}) {
        const Timing small = timed({DUREVU_BIN, "report", dir + output, tenth});
        std::printf("peak RSS for %lld records into %s: %ld KB\n", count / 10, output + 1, small.maxRssKb);
    }
    measurePage(dir, records, rounds);
    std::system(("rm -rf '" + dir + "'").c_str());
    return failed ? 1 : 0;
}
