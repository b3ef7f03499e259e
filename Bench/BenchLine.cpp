// What a user waits for on a real 57600-baud serial line: the real durevu
// program against the gateway simulator paced at 57600 baud (10 bit times a
// character, both ways) with a device turnaround of 2 ms, over the
// pseudo-terminal. Beside each wall time the bound that the wire allows: the
// characters of every request and reply times 10 bit, divided by 57600,
// plus a turnaround for every answer, plus the fixed one-second pauses after
// start commands. The ratio compares the time outside those pauses with the
// bound; 1.00 would be a line never idle.
//
// Usage: BenchLine [upload16] [upload64] [upload256] [scan] [scan-silent]
//        (default: upload64; "all" runs the first four)
#include "BenchFirmware.h"
#include "GatewaySim.h"
#include "Support/Process.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned Baud = 57600;
constexpr int TurnaroundMs = 2;

std::string busText(bool silentAbsent)
{
    std::string text = silentAbsent ? "absent silent\n" : "absent nonframe\n";
    text += "device 26.1 gateway\napplication A90100 V2.1 B90010\nloader A00001 V1.0 B90010\nlabel Gateway hall 3\n";
    text += "device 26.7\napplication A90170 V1.0 B90060\nloader A00005 V0.1 B90060\nlabel Kitchen\n";
    text += "device 26.12\napplication A90171 V1.2 B90060\nloader A00005 V0.1 B90060\nlabel Office\n";
    text += "device 26.20\napplication A90180 V1.1 B90061\nloader A00006 V0.2 B90061\nlabel Cellar pump\n";
    text += "device 26.33\napplication A90190 V1.0 B90062\nloader A00007 V0.1 B90062\nlabel Garage\n";
    return text;
}

struct Case {
    const char* name;
    const char* what;
    int uploadBytes;   // 0: a scan
    bool silentAbsent;
};

const Case Cases[] = {
    {"upload16", "upload 16 KiB (256 segments)", 16 * 1024, false},
    {"upload64", "upload 64 KiB (1024 segments)", 64 * 1024, false},
    {"upload256", "upload 256 KiB (4096 segments)", 256 * 1024, false},
    {"scan", "scan 26 1..255, 5 present, absent: NAK", 0, false},
    {"scan-silent", "scan 26 1..255, 5 present, absent: silent", 0, true},
};

bool runCase(const Case& c)
{
    gwsim::Config config;
    std::string error;
    if (!gwsim::parseConfig(busText(c.silentAbsent), config, error)) {
        std::printf("%s: %s\n", c.name, error.c_str());
        return false;
    }
    gwsim::Simulator sim(config);
    sim.setLine(Baud, TurnaroundMs);
    TempDir dir;
    if (!sim.openPty(dir.file("tty"), error)) {
        std::printf("%s: %s\n", c.name, error.c_str());
        return false;
    }
    sim.start();

    std::vector<std::string> words;
    std::string expected;
    double pauses = 0;
    if (c.uploadBytes > 0) {
        std::vector<std::uint8_t> image;
        const std::string path = dir.write("fw.hex", firmwareHex(c.uploadBytes, image));
        words = {"upload", path, sim.ptyPath(), "26.7", "force"};
        expected = "026.007: Programming device successful.\n";
        pauses = 2.0;
    } else {
        words = {"scan", sim.ptyPath(), "26", "1", "255"};
        expected = "Scanned: 255, found: 5.\n";
    }
    const ProcessResult result = runDurevu(words, 900);
    const gwsim::Simulator::Traffic traffic = sim.traffic();
    sim.stop();
    const bool ok = result.status == 0 && result.err.empty() && result.out.find(expected) != std::string::npos;

    const double wire = static_cast<double>(traffic.received + traffic.sent) * 10.0 / Baud;
    const double bound = wire + static_cast<double>(traffic.answers) * TurnaroundMs / 1000.0;
    const double busy = result.seconds - pauses;
    std::printf("%-42s %9.3f %7.3f %9.3f %9.3f %7.3f%s\n", c.what, result.seconds, pauses, busy, bound,
                bound > 0 ? busy / bound : 0, ok ? "" : "  (the command did NOT succeed)");
    std::fflush(stdout);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> wanted(argv + 1, argv + argc);
    if (wanted.empty())
        wanted = {"upload64"};
    if (wanted.size() == 1 && wanted[0] == "all")
        wanted = {"upload16", "upload64", "upload256", "scan"};
    for (const std::string& name : wanted) {
        bool known = false;
        for (const Case& c : Cases)
            known = known || name == c.name;
        if (!known) {
            std::printf("usage: BenchLine [all | upload16 upload64 upload256 scan scan-silent ...]\n");
            return 1;
        }
    }
    std::printf("durevu over a pseudo-terminal paced at %u baud 8N1, device turnaround %d ms\n", Baud, TurnaroundMs);
    std::printf("%-42s %9s %7s %9s %9s %7s\n", "", "wall s", "pauses", "rest s", "wire s", "ratio");
    bool ok = true;
    for (const std::string& name : wanted)
        for (const Case& c : Cases)
            if (name == c.name)
                ok = runCase(c) && ok;
    return ok ? 0 : 1;
}
