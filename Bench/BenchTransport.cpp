// Exchanges per second between the bus client and the gateway simulator,
// over loopback TCP and over a pseudo-terminal, side by side with minimal
// reference clients in the same run:
//   reference      the whole request line in one write, reply read until LF
//   recv per byte  (TCP only) the request in one send, the reply taken with
//                  one recv per byte as the link does: the share of the gap
//                  that the byte-wise reading accounts for
//   byte-by-byte   (TCP only) one send per byte without TCP_NODELAY, the way
//                  a link that hands each byte to the socket on its own would
//
// Usage: BenchTransport [seconds per measurement, default 2]
#include "ReferenceClient.h"
#include "Links/IODevice.h"
#include "RavUze/Frame.h"
#include "RavUze/RavUze.h"

#include "GatewaySim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

const PexAddress Device(26, 7);

// One exchange; false when it failed (which ends the measurement).
using Exchange = std::function<bool()>;

struct Figure {
    long exchanges = 0;
    double seconds = 0;
    bool failed = false;
    double rate() const { return seconds > 0 ? exchanges / seconds : 0; }
};

Figure measure(const Exchange& exchange, double limitSeconds, long maxExchanges)
{
    Figure figure;
    const auto start = Clock::now();
    while (figure.exchanges < maxExchanges) {
        if (!exchange()) {
            figure.failed = true;
            break;
        }
        ++figure.exchanges;
        figure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (figure.seconds >= limitSeconds)
            break;
    }
    return figure;
}

// The machine is shared, so the two clients take turns in short rounds and
// each is given its median round: a burst of foreign load then hits both.
constexpr int Rounds = 7;

struct Series {
    std::vector<Figure> rounds;
    Figure median() const
    {
        std::vector<Figure> sorted = rounds;
        std::sort(sorted.begin(), sorted.end(),
                  [](const Figure& a, const Figure& b) { return a.rate() < b.rate(); });
        return sorted.empty() ? Figure{} : sorted[sorted.size() / 2];
    }
};

void report(const char* link, const char* request, const char* client, const Figure& figure,
            double reference = 0)
{
    const double each = figure.exchanges > 0 ? 1000.0 * figure.seconds / figure.exchanges : 0;
    std::printf("%-4s %-18s %-14s %9ld %12.0f %10.3f", link, request, client, figure.exchanges,
                figure.rate(), each);
    if (reference > 0)
        std::printf(" %8.1f%%", 100.0 * figure.rate() / reference);
    std::printf("%s\n", figure.failed ? "  (an exchange failed)" : "");
    std::fflush(stdout);
}

struct Request {
    const char* what;
    PexMessage message;
};

void runLink(const char* link, const std::string& interface, std::uint16_t tcpPort,
             const Request (&requests)[2], double seconds)
{
    const bool tcp = tcpPort != 0;
    for (const Request& request : requests) {
        RavUze client;
        if (!client.open(interface)) {
            std::printf("%s: cannot open %s\n", link, interface.c_str());
            return;
        }
        const int fd = tcp ? reference::connectTcp(tcpPort) : reference::openRawPty(interface);
        if (fd < 0) {
            std::printf("%s: the reference client cannot connect\n", link);
            return;
        }
        const std::string line = RavUzeFrame::encodeRequest(request.message) + "\r\n";
        const Exchange ourExchange = [&] { return client.transceive(request.message).isValid(); };
        const Exchange reference = [&] {
            ssize_t n = tcp ? ::send(fd, line.data(), line.size(), MSG_NOSIGNAL)
                            : ::write(fd, line.data(), line.size());
            return n == static_cast<ssize_t>(line.size()) && reference::readLine(fd);
        };

        Series ours;
        Series theirs;
        for (int round = 0; round < Rounds; ++round) {
            ours.rounds.push_back(measure(ourExchange, seconds / Rounds, 1000000));
            theirs.rounds.push_back(measure(reference, seconds / Rounds, 1000000));
        }
        const Figure referenceFigure = theirs.median();
        report(link, request.what, "RavUze", ours.median(), referenceFigure.rate());
        report(link, request.what, "reference", referenceFigure);
        if (tcp) {
            report(link, request.what, "recv per byte", measure([&] {
                       if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL)
                           != static_cast<ssize_t>(line.size()))
                           return false;
                       char c = 0;
                       for (int n = 0; n < 1000; ++n)
                           if (::recv(fd, &c, 1, 0) != 1 || c == '\n')
                               return c == '\n';
                       return false;
                   }, seconds / Rounds, 1000000), referenceFigure.rate());
            // Each exchange waits for a delayed acknowledgement, so few are enough.
            report(link, request.what, "byte-by-byte", measure([&] {
                       for (char c : line)
                           if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1)
                               return false;
                       return reference::readLine(fd);
                   }, seconds, 50), referenceFigure.rate());
        }
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    if (!(seconds > 0 && seconds <= 60)) {
        std::printf("usage: BenchTransport [seconds per measurement, 0 < s <= 60]\n");
        return 1;
    }

    gwsim::Config config;
    std::string error;
    const std::string text = "device 26.7\n"
                             "application A90170 V1.0 B90060\n"
                             "loader A00005 V0.1 B90060\n"
                             "label Kitchen\n";
    gwsim::Simulator sim(gwsim::parseConfig(text, config, error) ? config : gwsim::Config{});
    if (!error.empty() || !sim.listenTcp(0, error) || !sim.openPty("", error)) {
        std::printf("simulator: %s\n", error.c_str());
        return 1;
    }
    sim.start();

    ByteVector block(64);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<UInt08>(i);
    const Request requests[2] = {
        {"read 7 (16 ch)", PexMessage(Device, 0xFFFFF0, 7)},
        {"write 64 (144 ch)", PexMessage(Device, 0x000200, block)},
    };

    std::printf("%-4s %-18s %-14s %9s %12s %10s %9s\n", "link", "request", "client", "exchanges",
                "per second", "ms each", "of ref.");
    std::printf("(RavUze and reference: median of %d alternating rounds)\n", Rounds);
    runLink("tcp", sim.tcpInterface(), sim.tcpPort(), requests, seconds);
    runLink("pty", sim.ptyPath(), 0, requests, seconds);
    sim.stop();
    return 0;
}
