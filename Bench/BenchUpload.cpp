// An upload of a 64 KiB firmware (1024 segments of 64 bytes) by the real
// durevu program to a device of the gateway simulator over loopback TCP:
// wall time of the whole run, of which the two one-second pauses after the
// start commands are fixed, and the time per segment write beside it.
//
// Usage: BenchUpload [runs, default 3]; the median run is reported.
#include "BenchBus.h"
#include "BenchFirmware.h"
#include "Support/Process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int FirmwareBytes = 64 * 1024;

const char* const BusText = R"(absent nonframe
device 26.1 gateway
application A90100 V2.1 B90010
loader A00001 V1.0 B90010
device 26.7
application A90170 V1.0 B90060
loader A00005 V0.1 B90060
)";

}  // namespace

int main(int argc, char* argv[])
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::unique_ptr<gwsim::Simulator> simulator = bench::startSimulator("BenchUpload", BusText);
    if (!simulator)
        return 1;
    gwsim::Simulator& sim = *simulator;

    TempDir dir;
    std::vector<std::uint8_t> image;
    const std::string path = dir.write("fw.hex", firmwareHex(FirmwareBytes, image));

    std::vector<double> seconds;
    bool ok = true;
    for (int r = 0; r < runs; ++r) {
        // force: from the second run on the device already holds this version.
        const ProcessResult result = runDurevu({"upload", path, sim.tcpInterface(), "26.7", "force"}, 120);
        const std::optional<gwsim::DeviceState> device = sim.device({26, 7});
        bool flashed = device.has_value() && device->flash.size() == image.size();
        for (std::size_t i = 0; flashed && i < image.size(); ++i)
            flashed = device->flash.at(static_cast<int>(i)) == image[i];
        const bool good = result.status == 0 && result.err.empty() && flashed &&
                          result.out.find("Write 00FFC0h:64 ... done 100%.\n") != std::string::npos &&
                          result.out.find("026.007: Programming device successful.\n") != std::string::npos;
        ok = ok && good;
        seconds.push_back(result.seconds);
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    const int segments = FirmwareBytes / 64;

    std::printf("upload of %d bytes in %d segments over loopback TCP, %d runs (median)\n\n", FirmwareBytes, segments,
                runs);
    std::printf("%-34s %10s\n", "", "seconds");
    std::printf("%-34s %10.3f\n", "whole run", median);
    std::printf("%-34s %10.3f\n", "  of it the two start pauses", 2.0);
    std::printf("%-34s %10.3f\n", "  the rest (writes, plate reads)", median - 2.0);
    std::printf("%-34s %10.3f ms\n", "per segment write", (median - 2.0) * 1000 / segments);
    std::printf("\ngoal: whole run under 2.5 s; %s; every run %s\n", median < 2.5 ? "met" : "NOT met",
                ok ? "flashed the image and succeeded" : "did NOT succeed");
    return ok ? 0 : 1;
}
