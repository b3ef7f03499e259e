// What the tests of the bus commands share: a simulated gateway with its
// devices, served in this process over TCP and over a pseudo-terminal, and
// the fixture that starts it; the check that every run of durevu must pass
// (exact standard output with the entry point's closing empty line, nothing
// on standard error, the exit status, no hang); and request lines computed
// independently of the program.
#pragma once

#include "GatewaySim.h"
#include "Support/ExpectRun.h"
#include "Support/HexText.h"
#include "Support/Process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cmdtest {

// The bus most tests run on: a gateway, devices with labels (one with bytes
// above 7Fh), one running its program loader, one without any application.
// Absent devices answer with a line that is no frame, so they cost no
// timeout.
inline const std::string BaseBus = R"(absent nonframe
device 26.1 gateway
application A90100 V2.1 B90010
loader A00001 V1.0 B90010
label Gateway hall 3

device 26.7
application A90170 V1.0 B90060
loader A00005 V0.1 B90060
label Kitchen

device 26.12
application A90171 V1.2 B90060
loader A00005 V0.1 B90060
label-hex 42C3BC726F2032204F47

device 26.20
application A90180 V1.1 B90061
loader A00006 V0.2 B90061
label Cellar pump
state loader

device 26.33
application none
loader A00005 V0.1 B90060
)";

// The gateway of BaseBus, but running its program loader.
inline const std::string GatewayInLoader = R"(absent nonframe
device 26.1 gateway
application A90100 V2.1 B90010
loader A00001 V1.0 B90010
label Gateway hall 3
state loader

device 26.7
application A90170 V1.0 B90060
loader A00005 V0.1 B90060
label Kitchen
)";

// The device lines of BaseBus as durevu prints them.
inline const std::string GatewayLine = "026.001: A90100 V2.1 B90010 \"Gateway hall 3\"\n";
inline const std::string KitchenLine = "026.007: A90170 V1.0 B90060 \"Kitchen\"\n";
inline const std::string OfficeLine = "026.012: A90171 V1.2 B90060 \"B\xC3\xBCro 2 OG\"\n";
inline const std::string PumpLoaderLine = "026.020: A00006 V0.2 B90061 (Program loader)\n";
inline const std::string BareLoaderLine = "026.033: A00005 V0.1 B90060 (Program loader)\n";

// A simulator serving one configuration on 127.0.0.1 and on a
// pseudo-terminal reached through a link in a temporary directory.
class Bus {
public:
    // False, with error() telling why, when the bus cannot serve.
    bool start(const std::string& configText)
    {
        gwsim::Config config;
        if (!gwsim::parseConfig(configText, config, failure))
            return false;
        sim = std::make_unique<gwsim::Simulator>(config);
        if (!sim->listenTcp(0, failure) || !sim->openPty(dir.file("gateway"), failure))
            return false;
        sim->start();
        return true;
    }
    const std::string& error() const { return failure; }
    std::string tcp() const { return sim->tcpInterface(); }
    std::string pty() const { return sim->ptyPath(); }
    // Both interfaces, for the paths that must work over either link.
    std::vector<std::string> interfaces() const { return {tcp(), pty()}; }
    gwsim::Simulator& simulator() { return *sim; }
    std::vector<std::string> log() const { return sim->requestLog(); }
    void clearLog() { sim->clearRequestLog(); }

private:
    TempDir dir;
    std::string failure;
    std::unique_ptr<gwsim::Simulator> sim;
};

// The fixture of the tests that run durevu against a simulated bus: `bus`,
// started by ASSERT_TRUE(serve(...)), which says why when it cannot serve.
class CmdTest : public testing::Test {
protected:
    testing::AssertionResult serve(const std::string& configText)
    {
        if (bus.start(configText))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << bus.error();
    }
    Bus bus;
};

// The longest single word the system passes to a program (one argument
// may hold at most 128 KiB, its terminating zero included).
inline constexpr std::size_t LongestWord = (1u << 17) - 1;


// The CRC-8 of the line protocol: polynomial 31h processed LSB first, start FFh.
inline std::uint8_t crc8(const std::vector<std::uint8_t>& bytes)
{
    std::uint8_t crc = 0xFF;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x8C) : static_cast<std::uint8_t>(crc >> 1);
    }
    return crc;
}

// The request line of a frame given as hex bytes with blanks between them
// ("C3 1A 07 00 01 00 01 2A"), its CRC appended.
inline std::string requestLine(const std::string& spacedHex)
{
    std::vector<std::uint8_t> bytes;
    std::string line;
    for (std::size_t i = 0; i < spacedHex.size();) {
        if (spacedHex[i] == ' ') {
            ++i;
            continue;
        }
        const std::string pair = spacedHex.substr(i, 2);
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
        line += pair;
        i += 2;
    }
    return line + hex2(crc8(bytes));
}

// The line that reads count bytes at location (six hex digits) from net.dev
// (both as two hex digits), e.g. readLine("1A 07", "FF FF F0", 7).
inline std::string readLine(const std::string& address, const std::string& location, int count)
{
    return requestLine("C2 " + address + " " + location + " " + hex2(static_cast<unsigned>(count)));
}

}  // namespace cmdtest
