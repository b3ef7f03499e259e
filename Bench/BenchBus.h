// What the benchmarks that run durevu against the simulator set up alike:
// the bus of a full net, the simulator started on loopback TCP, and the
// median of their rounds.
#pragma once

#include "GatewaySim.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench {

constexpr int Net = 200;
constexpr int Devices = 254;  // 200.1 (the gateway) .. 200.254

// Every address of the net holds a device, the largest scan there is.
inline std::string fullNetText()
{
    std::string text = "absent nonframe\n";
    for (int dev = 1; dev <= Devices; ++dev) {
        text += "device " + std::to_string(Net) + "." + std::to_string(dev) + (dev == 1 ? " gateway\n" : "\n");
        text += "application A90170 V1.0 B90060\nloader A00005 V0.1 B90060\n";
        text += "label Device " + std::to_string(dev) + "\n";
    }
    return text;
}

// The simulator of busText listening on loopback TCP, and on a
// pseudo-terminal too when pty is set, already serving; on a fault it
// prints "<who>: <why>" and gives none.
inline std::unique_ptr<gwsim::Simulator> startSimulator(const char* who, const std::string& busText, bool pty = false)
{
    gwsim::Config config;
    std::string error;
    if (!gwsim::parseConfig(busText, config, error)) {
        std::printf("%s: %s\n", who, error.c_str());
        return nullptr;
    }
    auto sim = std::make_unique<gwsim::Simulator>(config);
    if (!sim->listenTcp(0, error) || (pty && !sim->openPty("", error))) {
        std::printf("%s: %s\n", who, error.c_str());
        return nullptr;
    }
    sim->start();
    return sim;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace bench
