// ports: the port lines, and with probe the gateway behind each port that
// nobody holds, for ports laid out in a fake sysfs and /dev with
// pseudo-terminals behind the names (the command through its seam,
// in-process); the parameters through the real program, which then touches
// no port.
#include "Commands/CmdPorts.h"
#include "Commands/RunFacts.h"
#include "Ground/Trace.h"
#include "Links/PortListSysfs.h"
#include "Report/Record.h"
#include "Support/Capture.h"
#include "Support/CmdTestBus.h"
#include "Support/FakeSysfs.h"
#include "Support/ScopedEnv.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace cmdtest;
using namespace fakesysfs;

namespace {

const std::string Schema = std::string(DUREVU_SOURCE_DIR) + "/Doc/durevu-report.schema.json";
const std::string Checker = std::string(DUREVU_SOURCE_DIR) + "/Tests/Support/check_report.py";

// What the command printed, returned and noted for the record.
struct PortsRun {
    bool success = false;
    std::string out;
    RunFacts::Facts facts;
};

PortsRun runWith(const std::vector<std::string>& words, const std::function<std::vector<PortInfo>()>& list)
{
    const ArgList args(words.begin(), words.end());
    CoutCapture capture;
    PortsRun run;
    RunFacts::Notes notes;
    run.success = isSuccess(runPorts(args, notes, list));
    run.out = capture.text();
    run.facts = notes.facts();
    return run;
}

std::function<std::vector<PortInfo>()> listOf(const FakeTree& tree)
{
    return [&tree] { return listSysfsPorts(SysfsRoots{tree.sys(), tree.dev()}); };
}

// A pseudo-terminal that nobody answers on: a port without a gateway.
class SilentLine {
public:
    SilentLine()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slave = ::ptsname(master);
    }
    ~SilentLine()
    {
        if (master >= 0)
            ::close(master);
    }
    SilentLine(const SilentLine&) = delete;
    SilentLine& operator=(const SilentLine&) = delete;
    const std::string& path() const { return slave; }
    // What the port was sent.
    std::string received() const
    {
        std::string text;
        char buffer[256];
        for (int reads = 0; reads < 64; ++reads) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    int master = -1;
    std::string slave;
};

// Puts a link to the pseudo-terminal in place of the node in /dev.
void replaceNode(const FakeTree& tree, const std::string& name, const std::string& target)
{
    std::filesystem::remove(tree.node(name));
    std::filesystem::create_symlink(target, tree.node(name));
}

TEST(CmdPorts, ListsOneLineAPortWithTheFieldsItKnows)
{
    FakeTree tree;
    layOutComputer(tree);
    std::filesystem::remove(tree.node("ttyUSB2"));
    const std::string d = tree.dev();
    const PortsRun run = runWith({"ports"}, listOf(tree));
    EXPECT_TRUE(run.success);
    EXPECT_EQ(run.out, d
                           + "/serial/by-id/usb-Bench_Labs_Gateway_Link_0042-if00 ttyACM0 1209:7a01 \"0042\" "
                             "\"Bench Labs\" \"Gateway Link\"\n"
                           + d + "/ttyAMA0 ttyAMA0 - - - -\n" + d + "/ttyS0 ttyS0 - - - -\n" + d
                           + "/serial/by-id/" + SingleById
                           + " ttyUSB0 0403:6001 \"A50285BI\" \"Hall Tools\" \"USB UART\"\n" + d
                           + "/ttyUSB1 ttyUSB1 0403:6010 - \"Hall Tools\" \"Dual RS485\" if00\n" + d
                           + "/ttyUSB2 ttyUSB2 0403:6010 - \"Hall Tools\" \"Dual RS485\" if01 gone\n");
}

TEST(CmdPorts, NoPortsIsOneLineAndSuccess)
{
    FakeTree tree;
    tree.virtualTty("tty0");
    for (const std::vector<std::string>& words : {std::vector<std::string>{"ports"}, {"ports", "probe"}}) {
        const PortsRun run = runWith(words, listOf(tree));
        EXPECT_TRUE(run.success);
        EXPECT_EQ(run.out, "durevu: No serial ports found.\n");
    }
}

TEST(CmdPorts, DeviceTextsAreShownWithTheirControlBytesEscaped)
{
    FakeTree tree;
    tree.usbDevice(Single, "0403", "6001", "A\x1b[2J", "B\xC3\xBCro", "Line\x07\x7f");
    tree.tty(Single + "/1-1:1.0/ttyUSB0", "ttyUSB0");
    const PortsRun run = runWith({"ports"}, listOf(tree));
    EXPECT_EQ(run.out,
              tree.dev() + "/ttyUSB0 ttyUSB0 0403:6001 \"A\\x1B[2J\" \"B\xC3\xBCro\" \"Line\\x07\\x7F\"\n");
}

// The probe's computer: the adapter behind ttyUSB0 reaches the simulated
// gateway, ttyACM0 a line where nobody answers, ttyUSB1 is held by
// another durevu, and ttyUSB2 vanishes between the list and the probe.
class CmdPortsProbe : public CmdTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(serve(BaseBus));
        layOutComputer(tree);
        for (const char* name : {"ttyS0", "ttyAMA0"})
            std::filesystem::remove_all(tree.sys() + "/class/tty/" + name);
        replaceNode(tree, "ttyUSB0", bus.pty());
        ASSERT_FALSE(silent.path().empty());
        replaceNode(tree, "ttyACM0", silent.path());
        ASSERT_FALSE(held.path().empty());
        replaceNode(tree, "ttyUSB1", held.path());
        holder = ::open(held.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        bus.clearLog();
    }
    void TearDown() override
    {
        if (holder >= 0)
            ::close(holder);
    }
    std::function<std::vector<PortInfo>()> listThenLoseUsb2()
    {
        return [this] {
            std::vector<PortInfo> ports = listSysfsPorts(SysfsRoots{tree.sys(), tree.dev()});
            std::filesystem::remove(tree.node("ttyUSB2"));
            return ports;
        };
    }
    std::string expectedOutput() const
    {
        const std::string d = tree.dev();
        return d
               + "/serial/by-id/usb-Bench_Labs_Gateway_Link_0042-if00 ttyACM0 1209:7a01 \"0042\" \"Bench "
                 "Labs\" "
                 "\"Gateway Link\"\n"
                 "  No gateway answered.\n"
               + d + "/serial/by-id/" + SingleById
               + " ttyUSB0 0403:6001 \"A50285BI\" \"Hall Tools\" \"USB UART\"\n" + "  " + GatewayLine + d
               + "/ttyUSB1 ttyUSB1 0403:6010 - \"Hall Tools\" \"Dual RS485\" if00 in use\n" + d
               + "/ttyUSB2 ttyUSB2 0403:6010 - \"Hall Tools\" \"Dual RS485\" if01\n  Gone.\n";
    }

    FakeTree tree;
    SilentLine silent;
    SilentLine held;
    int holder = -1;
};

TEST_F(CmdPortsProbe, ShowsTheGatewayUnderThePortThatReachesItAndNeverTouchesAPortInUse)
{
    const PortsRun run = runWith({"ports", "probe"}, listThenLoseUsb2());
    EXPECT_TRUE(run.success);
    EXPECT_EQ(run.out, expectedOutput());
    EXPECT_EQ(bus.log(), (std::vector<std::string>{"*", readLine("1A 01", "FF FF 00", 61)}));
    EXPECT_EQ(silent.received(), "*\r\n");
    EXPECT_EQ(held.received(), "");
}

TEST_F(CmdPortsProbe, WaitsThreeTenthsOfASecondForAnAnswerUnlessDurevuTimeoutSaysOtherwise)
{
    TempDir dir;
    struct Case {
        const char* setting;  // nullptr: unset
        const char* wait;     // as the trace writes it
    };
    for (const Case& c : std::vector<Case>{{nullptr, "0.3"}, {"", "0.3"}, {"0.5", "0.5"}}) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        std::optional<ScopedEnv> setting;
        if (c.setting)
            setting.emplace("DUREVU_TIMEOUT", c.setting);
        else
            ::unsetenv("DUREVU_TIMEOUT");
        const std::string file = dir.file(std::string("trace-") + c.wait + (c.setting ? "-set" : ""));
        ASSERT_TRUE(Trace::start(file, "durevu", "test", {"ports", "probe"}));
        std::filesystem::remove(tree.node("ttyUSB2"));
        const PortsRun run = runWith({"ports", "probe"}, listOf(tree));
        Trace::stop();
        EXPECT_NE(run.out.find("  No gateway answered.\n"), std::string::npos);
        EXPECT_NE(readFile(file).find(std::string("timeout after ") + c.wait + " s"), std::string::npos);
        std::ofstream(tree.node("ttyUSB2")).put('\n');
    }
}

TEST_F(CmdPortsProbe, TheRecordListsThePortsAndWhatEachProbeFound)
{
    const PortsRun ran = runWith({"ports", "probe"}, listThenLoseUsb2());
    RunSummary summary;
    summary.version = "1.2.0";
    summary.startTime = "2026-12-17T08:00:00.000Z";
    summary.host = "bench";
    summary.command = "ports";
    summary.args = {"ports", "probe"};
    summary.outcome = RunOutcome::Ok;
    const std::string line = recordLine(summary, ran.facts, RunLog::LinkCounters{});
    // The line as the schema describes it (a validator of its own).
    TempDir dir;
    const std::string file = dir.write("report.jsonl", line);
    const ProcessResult check = runProcess({DUREVU_PYTHON, Checker, Schema, file}, 60);
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    const nlohmann::json record = nlohmann::json::parse(line);
    const std::string d = tree.dev();
    const nlohmann::json expected = nlohmann::json::parse(R"([
      {"interface": ")" + d + R"(/serial/by-id/usb-Bench_Labs_Gateway_Link_0042-if00", "name": "ttyACM0",
       "usb": "1209:7a01", "serial": "0042", "manufacturer": "Bench Labs", "product": "Gateway Link",
       "in_use": false, "gateway": null},
      {"interface": ")" + d + "/serial/by-id/" + SingleById
                                                          + R"(", "name": "ttyUSB0",
       "usb": "0403:6001", "serial": "A50285BI", "manufacturer": "Hall Tools", "product": "USB UART",
       "in_use": false,
       "gateway": {"address": "026.001", "application": "A90100", "version": "V2.1", "board": "B90010",
                   "program_loader": false, "label": "Gateway hall 3"}},
      {"interface": ")" + d + R"(/ttyUSB1", "name": "ttyUSB1", "usb": "0403:6010",
       "manufacturer": "Hall Tools", "product": "Dual RS485", "in_use": true},
      {"interface": ")" + d + R"(/ttyUSB2", "name": "ttyUSB2", "usb": "0403:6010",
       "manufacturer": "Hall Tools", "product": "Dual RS485", "in_use": false, "gateway": "gone"}
    ])");
    EXPECT_EQ(record["ports"], expected);
    EXPECT_FALSE(record.contains("gateway"));
}

// Through the real program: every case is refused before any port is
// looked at, so none of this computer's ports is touched.
TEST(CmdPortsProgram, ASurplusWordOrABadTimeoutIsRefusedWithStatusOne)
{
    struct Case {
        std::vector<std::string> words;
        const char* timeout;  // DUREVU_TIMEOUT, or nullptr
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"ports", "x"}, nullptr, "durevu: Unexpected parameter: \"x\".\n"},
        {{"prt", "probe", "now"}, nullptr, "durevu: Unexpected parameter: \"now\".\n"},
        {{"PORTS", "probe", "probe"}, nullptr, "durevu: Unexpected parameter: \"probe\".\n"},
        {{"ports", "PROBE"}, nullptr, "durevu: Unexpected parameter: \"PROBE\".\n"},
        {{"ports", "probe"}, "0.01", "durevu: DUREVU_TIMEOUT: \"0.01\": Invalid value (seconds from 0.1 to 60, with \".\" as the decimal point).\n"},
        {{"ports", "probe"}, "fast", "durevu: DUREVU_TIMEOUT: \"fast\": Invalid value (seconds from 0.1 to 60, with \".\" as the decimal point).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::optional<ScopedEnv> timeout;
        if (c.timeout)
            timeout.emplace("DUREVU_TIMEOUT", c.timeout);
        expectRun(c.words, c.out, 1);
    }
}

}  // namespace
