// durevu-sim as a real process: its options and their errors, serving until
// a signal, and cleaning up behind itself.
#include "GatewaySim.h"
#include "Support/Process.h"
#include "Support/SimClients.h"
#include "Support/SimFrames.h"
#include "Support/SimProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

using namespace simtest;

// The tests with one simulator in the background start it as `sim`; the
// one that starts it again after each signal has its own.
class SimExecutable : public SimTest {};

// Each case runs a whole command line to its exit and compares the complete output, so an extra or
// missing line fails too. The messages are expected on standard output; standard error must stay
// empty.
TEST_F(SimExecutable, UsageErrorsExitWith2AndSayWhatIsWrong)
{
    const std::string bad = dir.write("bad.cfg", "device 1.2\napplication none\nloader A1 V1.0 B1\nstate maybe\n");
    // Follows errors in the options only; the two configuration file cases at the end of the table
    // expect their message without it.
    const std::string hint = "durevu-sim: Use durevu-sim --help for the usage.\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The numbers sit at or near the edges of their ranges: 65536 is one past the last port, 49
    // and 4000001 are one outside the baud rates. "57600x" must not pass as 57600.
    const Case cases[] = {
        {{"--frobnicate"}, "durevu-sim: Unknown option \"--frobnicate\".\n" + hint},
        {{"--tcp"}, "durevu-sim: Option --tcp needs a value.\n" + hint},
        {{"--tcp", "65536"}, "durevu-sim: \"65536\" is no TCP port (0..65535).\n" + hint},
        {{"--tcp", "-1"}, "durevu-sim: \"-1\" is no TCP port (0..65535).\n" + hint},
        {{"--tcp", "1", "--tcp", "2"}, "durevu-sim: Option --tcp given twice.\n" + hint},
        {{"--pty", ""}, "durevu-sim: Option --pty needs a value that is not empty.\n" + hint},
        {{"--baud", "49"}, "durevu-sim: \"49\" is no baud rate (50..4000000).\n" + hint},
        {{"--baud", "57600x"}, "durevu-sim: \"57600x\" is no baud rate (50..4000000).\n" + hint},
        {{"--baud", "4000001"}, "durevu-sim: \"4000001\" is no baud rate (50..4000000).\n" + hint},
        {{"--turnaround", "-2"}, "durevu-sim: \"-2\" is no turnaround in milliseconds (0..60000).\n" + hint},
        {{"--turnaround", "60001"}, "durevu-sim: \"60001\" is no turnaround in milliseconds (0..60000).\n" + hint},
        {{"--pty", dir.file("t"), "--port-file", dir.file("p")}, "durevu-sim: Option --port-file needs TCP; add --tcp.\n" + hint},
        {{"--config", bad}, "durevu-sim: Configuration file \"" + bad + "\", line 4: state takes one word: application or loader.\n"},
        {{"--config", dir.file("missing.cfg")}, "durevu-sim: Cannot read the configuration file \"" + dir.file("missing.cfg") + "\".\n"},
    };
    for (const Case& c : cases) {
        ProcessResult run = runSim(c.args);
        // Were a bad option accepted, the simulator could go on serving instead of exiting.
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 2) << c.out;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(SimExecutable, HelpAndDemoTextExitWith0)
{
    ProcessResult help = runSim({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Searching backwards from position 0 can match only there, so a result of 0 means the text
    // starts with these words.
    EXPECT_EQ(help.out.rfind("durevu-sim: a simulated RavUZE gateway", 0), 0u) << help.out;
    for (const char* option : {"--config FILE", "--tcp PORT", "--pty LINK", "--port-file FILE", "--log FILE",
                               "--baud RATE", "--turnaround MS"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    ProcessResult demo = runSim({"--print-demo"});
    EXPECT_EQ(demo.status, 0);
    // Equality with the whole text: no "durevu-sim: " prefix or other line may surround it.
    EXPECT_EQ(demo.out, gwsim::demoConfigText());
}

TEST_F(SimExecutable, ServesUntilASignalThenCleansUp)
{
    for (int signal : {SIGTERM, SIGINT}) {
        // Hides the fixture's directory. A fresh one per signal keeps the first round's files from
        // satisfying the second.
        TempDir dir;
        const std::string portFile = dir.file("port");
        const std::string link = dir.file("ttySIM");
        const std::string log = dir.file("log");
        SimProcess sim;
        // It serves once its port file holds the port and a line end.
        ASSERT_TRUE(sim.start({"--tcp", "0", "--port-file", portFile, "--pty", link, "--log", log}));
        // Port 0 was asked for, so the number to connect to is known only from the running
        // simulator.
        const std::string port = sim.port();
        TcpLink tcp(static_cast<std::uint16_t>(std::stoi(port)));
        ASSERT_TRUE(tcp.connected);
        // 1A 07 is device 26.7 (1Ah = 26). Behind the count 07 come seven bytes, A90170 10 B90060,
        // which the start text below shows as A90170 V1.0 B90060.
        EXPECT_EQ(tcp.exchange("C21A07FFFFF007CA"), "C11A07FFFFF007A9017010B900602E\r\n");
        PtyLink pty(link);
        EXPECT_EQ(pty.exchange("*").substr(0, 2), "C1");
        // The checks below need the process to have ended: the last output line and the removals
        // belong to its shutdown.
        EXPECT_EQ(sim.stop(signal), 0);

        std::string out = sim.output();
        EXPECT_NE(out.find("durevu-sim: Listening on 127.0.0.1:" + port + ".\n"),
                  std::string::npos) << out;
        EXPECT_NE(out.find(" linked as " + link + ".\n"), std::string::npos) << out;
        EXPECT_NE(out.find("durevu-sim: Device 26.7: application A90170 V1.0 B90060"), std::string::npos) << out;
        EXPECT_TRUE(out.ends_with("durevu-sim: Stopped.\n")) << out;
        EXPECT_EQ(sim.errors(), "");
        // One log serves both links: the TCP request first, then the one from the pseudo-terminal,
        // without the answers.
        EXPECT_EQ(readFile(log), "C21A07FFFFF007CA\n*\n");
        // lstat looks at the link itself. stat would follow it, and a link left dangling would
        // look removed.
        struct stat info{};
        EXPECT_NE(::lstat(link.c_str(), &info), 0) << "link removed";
        EXPECT_NE(::lstat(portFile.c_str(), &info), 0) << "port file removed";
    }
}

TEST_F(SimExecutable, ServesAConfigFileAndFailsWith1WhenItCannotServe)
{
    const std::string config = dir.write("bus.cfg", "absent silent\ndevice 3.4 gateway\napplication A1 V1.0 B1\n"
                                                    "loader A2 V1.0 B1\nstate loader\n");
    const std::string portFile = dir.file("port");
    // With neither --tcp nor --pty given, TCP is served all the same, so --port-file is accepted
    // here, unlike beside --pty alone.
    ASSERT_TRUE(sim.start({"--config", config, "--port-file", portFile}));
    const std::string port = sim.port();
    TcpLink tcp(static_cast<std::uint16_t>(std::stoi(port)));
    // The loader state selects the second plate: A2 V1.0 B1 becomes A00002 10 B00001. The
    // application would show A00001.
    EXPECT_EQ(tcp.exchange("*"), readAnswer({3, 4}, 0xFFFFF0, "A0000210B00001") + "\r\n");

    // The same port again cannot be had.
    ProcessResult taken = runSim({"--config", config, "--tcp", port});
    // Status 1 means the options were fine but serving failed; usage errors give 2. The first
    // simulator must still be running to hold the port.
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.out.rfind("durevu-sim: Cannot listen on 127.0.0.1:" + port + ": ", 0),
              0u) << taken.out;
    EXPECT_EQ(sim.stop(SIGTERM), 0);

    // An ordinary file stands where the link should go, and it must not be replaced.
    const std::string plain = dir.write("plain", "x");
    ProcessResult pty = runSim({"--pty", plain});
    EXPECT_EQ(pty.status, 1);
    EXPECT_EQ(pty.out, "durevu-sim: Cannot link the pseudo-terminal as " + plain +
                           ": it exists and is no symbolic link.\n");
}

}  // namespace
