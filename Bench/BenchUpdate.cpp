// One `durevu update ... go` over ten devices against the ten `durevu
// upload` runs it replaces, on the same simulated bus over loopback TCP:
// wall time of each, and that every device then holds the image.
//
// Each round brings the ten devices one version further twice: first by
// ten uploads, then by one update (an upload never goes back, so the
// versions only climb; four rounds reach V1.8). The start pauses are left
// out (DUREVU_START_PAUSE=0) in both: they are the same for both and would
// hide what differs.
//
// Usage: BenchUpdate [rounds, 1..4, default 4]; the median round is reported.
#include "BenchBus.h"
#include "BenchFirmware.h"
#include "Support/Process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int FirmwareBytes = 8 * 1024;
constexpr int First = 11;
constexpr int Last = 20;

std::string busText()
{
    std::string text = "absent nonframe\ndevice 26.1 gateway\napplication A90100 V2.1 B90010\n"
                       "loader A00001 V1.0 B90010\n";
    for (int dev = First; dev <= Last; ++dev)
        text += "device 26." + std::to_string(dev) + "\napplication A90170 V1.0 B90060\nloader A00005 V0.1 B90060\n";
    return text;
}

bool allHold(gwsim::Simulator& sim, const std::vector<std::uint8_t>& image)
{
    for (int dev = First; dev <= Last; ++dev) {
        const std::optional<gwsim::DeviceState> device = sim.device({26, dev});
        if (!device || device->flash.size() != image.size())
            return false;
        for (std::size_t i = 0; i < image.size(); ++i)
            if (device->flash.at(static_cast<int>(i)) != image[i])
                return false;
    }
    return true;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char* argv[])
{
    const int rounds = std::clamp(argc > 1 ? std::atoi(argv[1]) : 4, 1, 4);
    const std::unique_ptr<gwsim::Simulator> simulator = bench::startSimulator("BenchUpdate", busText());
    if (!simulator)
        return 1;
    gwsim::Simulator& sim = *simulator;
    TempDir dir;
    ChildOptions options;
    options.environment = {"DUREVU_START_PAUSE=0", "DUREVU_TIMEOUT=3"};

    std::vector<double> uploads, updates;
    bool ok = true;
    for (int r = 0; r < rounds; ++r) {
        std::vector<std::uint8_t> image;
        const auto uploadVersion = static_cast<std::uint8_t>(0x10 + 2 * r + 1);
        const std::string uploadFile =
            dir.write("up" + std::to_string(r) + ".hex", firmwareHex(FirmwareBytes, image, uploadVersion));
        auto start = std::chrono::steady_clock::now();
        for (int dev = First; dev <= Last; ++dev) {
            const ProcessResult run =
                runDurevuWith({"upload", uploadFile, sim.tcpInterface(), "26." + std::to_string(dev)}, options, 120);
            ok = ok && run.status == 0 && run.err.empty();
        }
        uploads.push_back(secondsSince(start));
        ok = ok && allHold(sim, image);

        const std::string updateFile = dir.write("fw" + std::to_string(r) + ".hex",
                                                 firmwareHex(FirmwareBytes, image, static_cast<std::uint8_t>(uploadVersion + 1)));
        start = std::chrono::steady_clock::now();
        const ProcessResult run = runDurevuWith(
            {"update", updateFile, sim.tcpInterface(), "26", std::to_string(First), std::to_string(Last), "go"},
            options, 300);
        updates.push_back(secondsSince(start));
        ok = ok && run.status == 0 && run.err.empty() && run.out.find("Updated: 10 of 10.\n") != std::string::npos &&
             allHold(sim, image);
    }
    const double upload = bench::median(uploads);
    const double update = bench::median(updates);
    const int segments = FirmwareBytes / 64;
    std::printf("ten devices, %d bytes (%d segments) each, over loopback TCP, %d rounds (median)\n\n", FirmwareBytes,
                segments, rounds);
    std::printf("%-36s %10s\n", "", "seconds");
    std::printf("%-36s %10.3f\n", "10 x durevu upload", upload);
    std::printf("%-36s %10.3f\n", "1 x durevu update ... go", update);
    std::printf("%-36s %10.2f\n", "update / uploads", update / upload);
    std::printf("\ngoal: the update takes no longer than the uploads; %s; every run %s\n",
                update <= upload ? "met" : "NOT met", ok ? "flashed every device and succeeded" : "did NOT succeed");
    return ok ? 0 : 1;
}
