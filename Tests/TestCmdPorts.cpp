// ports: the port lines, and with probe the gateway behind each port that
// nobody holds, for ports laid out in a fake sysfs and /dev with
// pseudo-terminals behind the names (the command through its seam,
// in-process); the parameters through the real program, which then touches
// no port.
#include "Commands/CmdPorts.h"
#include "Commands/RunFacts.h"
#include "Ground/Trace.h"
#include "Links/PortListSysfs.h"
#include "RunRecord/Record.h"
#include "Support/ExclusiveHolder.h"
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
#include <sys/stat.h>
#include <unistd.h>

using namespace cmdtest;
using namespace fakesysfs;

namespace {

// Both paths start from a source directory fixed when the tests are built, so the schema check
// finds its files whatever directory the suite is started in.
const std::string Schema = std::string(DUREVU_SOURCE_DIR) + "/Doc/durevu-report.schema.json";
const std::string Checker = std::string(DUREVU_SOURCE_DIR) + "/Tests/Support/check_report.py";

// What the command printed, returned and noted for the record.
struct PortsRun {
    bool success = false;
    std::string out;
    // Taken from the notes once the command has returned; recordLine turns these facts into the
    // record's line in the record test.
    RunFacts::Facts facts;
};

// Runs the command inside the test process. The list is passed as a function, not as ports, so the
// command itself decides when to call it, and a test can change the tree at that very moment, as
// listThenLoseUsb2 does.
PortsRun runWith(const std::vector<std::string>& words, const std::function<std::vector<PortInfo>()>& list)
{
    const ArgList args(words.begin(), words.end());
    // Has to exist before runPorts is called, or the command's output would miss it; the text is
    // read while the capture is still in place.
    CoutCapture capture;
    PortsRun run;
    RunFacts::Notes notes;
    run.success = isSuccess(runPorts(args, notes, list));
    run.out = capture.text();
    run.facts = notes.facts();
    return run;
}

// The function keeps a reference to the tree, so the tree must outlive it. Each call reads the
// directories again: a node removed after listOf but before the run is missing from the list.
std::function<std::vector<PortInfo>()> listOf(const FakeTree& tree)
{
    return [&tree] { return listSysfsPorts(SysfsRoots{tree.sys(), tree.dev()}); };
}

// A pseudo-terminal that nobody answers on: a port without a gateway.
class SilentLine {
public:
    // The steps depend on each other: the slave side can be opened only after grantpt and
    // unlockpt. If one of them fails, the path stays empty, which the tests assert against before
    // they use the line. O_NONBLOCK lets received() return when nothing has come, O_NOCTTY keeps
    // the terminal from becoming the suite's controlling terminal, and O_CLOEXEC keeps the master
    // out of the programs the tests start.
    SilentLine()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slave = ::ptsname(master);
    }
    ~SilentLine()
    {
        if (master >= 0)
            ::close(master);
    }
    // The object owns its descriptor; a copy would close the same number a second time, perhaps
    // after it had been given to another file.
    SilentLine(const SilentLine&) = delete;
    SilentLine& operator=(const SilentLine&) = delete;
    const std::string& path() const { return slave; }
    // What the port was sent.
    std::string received() const
    {
        // Reading takes the bytes out of the terminal, so a second call returns only what has come
        // since the first. The loops over cases rely on this and need no reset between cases.
        std::string text;
        char buffer[256];
        // The bound ends the loop even if a writer keeps sending: at most 64 reads of 256 bytes,
        // 16384 bytes in all.
        for (int reads = 0; reads < 64; ++reads) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            // Covers the non-blocking error for an empty line as well as the error Linux gives
            // once the other side has been closed; neither is a failure here, just the end of the
            // text.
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
    // The node must go first, because create_symlink fails on a name that exists. Both calls throw
    // on an error, which ends the test as failed.
    std::filesystem::remove(tree.node(name));
    std::filesystem::create_symlink(target, tree.node(name));
}

// Pins the columns: path, name, USB ids, serial, manufacturer, product, then the usb: name or the
// interface. A field that is not known is a dash, so ttyS0 has four of them. The path is the by-id
// link where there is one and the plain node otherwise. ttyUSB1 and ttyUSB2 have no serial number
// and so end with if00 and if01 instead of a usb: name.
TEST(CmdPorts, ListsOneLineAPortWithTheFieldsItKnows)
{
    FakeTree tree;
    layOutComputer(tree);
    // Only the node in /dev goes; the sysfs entry stays. The port is therefore still listed, with
    // "gone" at the end of its line.
    std::filesystem::remove(tree.node("ttyUSB2"));
    const std::string d = tree.dev();
    const PortsRun run = runWith({"ports"}, listOf(tree));
    EXPECT_TRUE(run.success);
    EXPECT_EQ(run.out, d
                           + "/serial/by-id/usb-Bench_Labs_Gateway_Link_0042-if00 ttyACM0 1209:7a01 \"0042\" "
                             "\"Bench Labs\" \"Gateway Link\" usb:0042\n"
                           + d + "/ttyAMA0 ttyAMA0 - - - -\n" + d + "/ttyS0 ttyS0 - - - -\n" + d
                           + "/serial/by-id/" + SingleById
                           + " ttyUSB0 0403:6001 \"A50285BI\" \"Hall Tools\" \"USB UART\" usb:A50285BI\n" + d
                           + "/ttyUSB1 ttyUSB1 0403:6010 - \"Hall Tools\" \"Dual RS485\" if00\n" + d
                           + "/ttyUSB2 ttyUSB2 0403:6010 - \"Hall Tools\" \"Dual RS485\" if01 gone\n");
}

// An empty list is a result and not a failure, with probe as without it. The tree is not quite
// empty: it holds a virtual terminal, which must not count as a serial port.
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
    // One sample of each kind: ESC, BEL and DEL must come out as \x1B, \x07 and \x7F, while the
    // two UTF-8 bytes C3 BC pass as they are. The serial number is printed twice, in its own
    // column and in the usb: name, and must be escaped in both.
    tree.usbDevice(Single, "0403", "6001", "A\x1b[2J", "B\xC3\xBCro", "Line\x07\x7f");
    tree.tty(Single + "/1-1:1.0/ttyUSB0", "ttyUSB0");
    const PortsRun run = runWith({"ports"}, listOf(tree));
    EXPECT_EQ(run.out,
              tree.dev()
                  + "/ttyUSB0 ttyUSB0 0403:6001 \"A\\x1B[2J\" \"B\xC3\xBCro\" \"Line\\x07\\x7F\" usb:A\\x1B[2J\n");
}

// The probe's computer: the adapter behind ttyUSB0 reaches the simulated
// gateway, ttyACM0 a line where nobody answers, ttyUSB1 is held by
// another durevu, and ttyUSB2 vanishes between the list and the probe.
class CmdPortsProbe : public CmdTest {
protected:
    void SetUp() override
    {
        // Comes first because the pseudo-terminal that ttyUSB0 is linked to further down belongs
        // to the running bus.
        ASSERT_TRUE(serve(BaseBus));
        layOutComputer(tree);
        // Without their sysfs entries these two are not listed, which leaves four ports, each
        // standing for a different result of the probe.
        for (const char* name : {"ttyS0", "ttyAMA0"})
            std::filesystem::remove_all(tree.sys() + "/class/tty/" + name);
        replaceNode(tree, "ttyUSB0", bus.pty());
        ASSERT_FALSE(silent.path().empty());
        replaceNode(tree, "ttyACM0", silent.path());
        ASSERT_FALSE(held.path().empty());
        replaceNode(tree, "ttyUSB1", held.path());
        // A lock made with flock belongs to the open file, not to the process. The command opens
        // the line anew, so it meets this lock as a foreign one although it runs in the same
        // process.
        holder = ::open(held.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        // Drops whatever starting the bus may have logged, so that a test finds only the requests
        // of its own command.
        bus.clearLog();
    }
    void TearDown() override
    {
        // TearDown runs also after a SetUp that stopped at a failed assertion, when the holder may
        // still be -1. Closing the descriptor gives up the lock.
        if (holder >= 0)
            ::close(holder);
    }
    std::function<std::vector<PortInfo>()> listThenLoseUsb2()
    {
        // The order makes the case: ttyUSB2 is listed while its node exists, so its line carries
        // no "gone", and the node is removed before the command gets the list. The loss shows only
        // when the probe turns to the port, as "Gone." on a line below.
        return [this] {
            std::vector<PortInfo> ports = listSysfsPorts(SysfsRoots{tree.sys(), tree.dev()});
            std::filesystem::remove(tree.node("ttyUSB2"));
            return ports;
        };
    }
    // The result of a probe stands indented under the port's line. The held port has no such line:
    // "in use" ends the port line itself, because it is not asked.
    std::string expectedOutput() const
    {
        const std::string d = tree.dev();
        return d
               + "/serial/by-id/usb-Bench_Labs_Gateway_Link_0042-if00 ttyACM0 1209:7a01 \"0042\" \"Bench "
                 "Labs\" "
                 "\"Gateway Link\" usb:0042\n"
                 "  No gateway answered.\n"
               + d + "/serial/by-id/" + SingleById
               + " ttyUSB0 0403:6001 \"A50285BI\" \"Hall Tools\" \"USB UART\" usb:A50285BI\n" + "  " + GatewayLine + d
               + "/ttyUSB1 ttyUSB1 0403:6010 - \"Hall Tools\" \"Dual RS485\" if00 in use\n" + d
               + "/ttyUSB2 ttyUSB2 0403:6010 - \"Hall Tools\" \"Dual RS485\" if01\n  Gone.\n";
    }

    FakeTree tree;
    SilentLine silent;
    SilentLine held;
    int holder = -1;
};

// The log and the two silent lines show what was really sent, which the printed text alone could
// not prove. The gateway gets "*" and then one read of its 61-byte label at FFFF00h; 1A 01 is
// address 26.1 in hex. The line without a gateway gets only the "*", and the held one nothing.
TEST_F(CmdPortsProbe, ShowsTheGatewayUnderThePortThatReachesItAndNeverTouchesAPortInUse)
{
    const PortsRun run = runWith({"ports", "probe"}, listThenLoseUsb2());
    EXPECT_TRUE(run.success);
    EXPECT_EQ(run.out, expectedOutput());
    EXPECT_EQ(bus.log(), (std::vector<std::string>{"*", readLine("1A 01", "FF FF 00", 61)}));
    EXPECT_EQ(silent.received(), "*\r\n");
    EXPECT_EQ(held.received(), "");
}

TEST_F(CmdPortsProbe, AsksOnlyThePortsNamedInAnyFormAnInterfaceTakes)
{
    const std::string d = tree.dev();
    // A working terminal outside the fake tree: it can be asked by its path, but the list knows
    // nothing of it, so its line is the path and five dashes.
    SilentLine unlisted;
    ASSERT_FALSE(unlisted.path().empty());
    const std::string acmLine = d
                                + "/serial/by-id/usb-Bench_Labs_Gateway_Link_0042-if00 ttyACM0 1209:7a01 \"0042\" "
                                  "\"Bench Labs\" \"Gateway Link\" usb:0042\n";
    const std::string usb0Line = d + "/serial/by-id/" + SingleById
                                 + " ttyUSB0 0403:6001 \"A50285BI\" \"Hall Tools\" \"USB UART\" usb:A50285BI\n";
    const std::string gatewayAsked = "*," + readLine("1A 01", "FF FF 00", 61);
    struct Case {
        std::vector<std::string> names;
        std::string out;
        bool success;
        std::string busLog;    // the requests the simulated gateway met, joined by ','
        std::string silentGot; // what the line without a gateway was sent
        std::string unlistedGot;
    };
    // The ports come out in the order they were named, not in the order of the list. A port named
    // twice, as usb:0042 and by its node, is printed and asked once: the silent line gets a single
    // "*". Serial numbers are compared with their case, so a50285bi finds nothing. An interface
    // behind the number of an adapter that shows none, as in usb:A50285BI:if00, finds nothing
    // either.
    const std::vector<Case> cases = {
        {{"usb:A50285BI"}, usb0Line + "  " + GatewayLine, true, gatewayAsked, "", ""},
        {{"usb:0042", d + "/ttyACM0"}, acmLine + "  No gateway answered.\n", true, "", "*\r\n", ""},
        {{d + "/ttyUSB0", "usb:0042"}, usb0Line + "  " + GatewayLine + acmLine + "  No gateway answered.\n", true,
         gatewayAsked, "*\r\n", ""},
        {{d + "/ttyUSB1"}, d + "/ttyUSB1 ttyUSB1 0403:6010 - \"Hall Tools\" \"Dual RS485\" if00 in use\n", true,
         "", "", ""},
        {{unlisted.path()}, unlisted.path() + " - - - - -\n  No gateway answered.\n", true, "", "", "*\r\n"},
        {{d + "/ttyUSB7"}, d + "/ttyUSB7 - - - - -\n  Gone.\n", true, "", "", ""},
        // A name that picks nothing stops the probe before any port is asked.
        {{"usb:0042", "usb:a50285bi"}, "durevu: No serial port with USB serial number \"a50285bi\".\n", false, "", "",
         ""},
        {{"usb:A50285BI:if00"},
         "durevu: No serial port with USB serial number \"A50285BI\" at interface if00.\n", false, "", "", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"ports", "probe"};
        words.insert(words.end(), c.names.begin(), c.names.end());
        SCOPED_TRACE(words.back());
        // The bus keeps its log from case to case, unlike the silent lines, which received()
        // empties.
        bus.clearLog();
        const PortsRun run = runWith(words, listOf(tree));
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.success, c.success);
        std::string log;
        for (const std::string& request : bus.log())
            log += (log.empty() ? "" : ",") + request;
        EXPECT_EQ(log, c.busLog);
        EXPECT_EQ(silent.received(), c.silentGot);
        EXPECT_EQ(unlisted.received(), c.unlistedGot);
        // Checked in every case, above all in the one that names ttyUSB1 outright: naming a port
        // does not override the lock on it.
        EXPECT_EQ(held.received(), "");
    }
}

// A serial number shared by two ports is refused with the full name of each, so that the user can
// copy one of them. With the interface added the choice is clear, and the run succeeds although
// the chosen port turns out to be in use.
TEST_F(CmdPortsProbe, ANumberOfSeveralPortsNamesThemAndItsInterfacePicksOne)
{
    // The two-port adapter with a serial number: one number, two ports.
    const auto listWithDualSerial = [this] {
        std::vector<PortInfo> ports = listSysfsPorts(SysfsRoots{tree.sys(), tree.dev()});
        // Only the ports with an interface number get the serial, which are ttyUSB1 and ttyUSB2.
        // The other two keep theirs, or the message would have to name them as well.
        for (PortInfo& port : ports)
            if (port.usbInterface)
                port.serial = "FT2X";
        return ports;
    };
    const std::string d = tree.dev();
    PortsRun run = runWith({"ports", "probe", "usb:FT2X"}, listWithDualSerial);
    EXPECT_FALSE(run.success);
    EXPECT_EQ(run.out, "durevu: Several serial ports with USB serial number \"FT2X\": usb:FT2X:if00 (" + d
                           + "/ttyUSB1), usb:FT2X:if01 (" + d + "/ttyUSB2).\n");
    // The port line now ends with usb:FT2X:if00 and not just usb:FT2X, since the number alone
    // would no longer pick this port.
    run = runWith({"ports", "probe", "usb:FT2X:if00"}, listWithDualSerial);
    EXPECT_TRUE(run.success);
    EXPECT_EQ(run.out,
              d + "/ttyUSB1 ttyUSB1 0403:6010 \"FT2X\" \"Hall Tools\" \"Dual RS485\" if00 usb:FT2X:if00 in use\n");
    EXPECT_EQ(held.received(), "");
    EXPECT_TRUE(bus.log().empty());
}

// The wait is read from the trace and not measured, so a slow computer cannot upset the test. An
// empty DUREVU_TIMEOUT counts as unset: both give 0.3 s, while "0.5" gives 0.5 s.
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
        // The suffix keeps the unset and the empty setting apart. Both wait 0.3 s and would
        // otherwise write to the same trace file, and the second check could be met by the text of
        // the first.
        const std::string file = dir.file(std::string("trace-") + c.wait + (c.setting ? "-set" : ""));
        ASSERT_TRUE(Trace::start(file, "durevu", "test", {"ports", "probe"}));
        // Listed as gone, this port is not opened; its node is a plain file and no terminal the
        // probe could talk to.
        std::filesystem::remove(tree.node("ttyUSB2"));
        const PortsRun run = runWith({"ports", "probe"}, listOf(tree));
        // The trace has to be ended before its file is read below.
        Trace::stop();
        EXPECT_NE(run.out.find("  No gateway answered.\n"), std::string::npos);
        EXPECT_NE(readFile(file).find(std::string("timeout after ") + c.wait + " s"), std::string::npos);
        // Puts a plain file back as the node, so that the next pass starts from the same tree.
        std::ofstream(tree.node("ttyUSB2")).put('\n');
    }
}

// The gateway field tells four results apart: null when nobody answered, an object when a gateway
// did, the text "gone" when the port vanished, and no field at all for a port in use, which was
// not asked. Fields that are not known, such as the serial number of ttyUSB1, are left out and not
// written as null.
TEST_F(CmdPortsProbe, TheRecordListsThePortsAndWhatEachProbeFound)
{
    const PortsRun ran = runWith({"ports", "probe"}, listThenLoseUsb2());
    // Filled by hand with fixed values, since the in-process run produces only the facts;
    // recordLine needs both to build the line.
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
    // Compared as parsed JSON, so the order of the fields within a port does not matter, but the
    // order of the ports does.
    EXPECT_EQ(record["ports"], expected);
    // A gateway found by the probe belongs to its port; the record as a whole must not claim one.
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
    // The command word is taken loosely, since "prt" and "PORTS" both reach this command, but
    // "probe" must be written exactly. In the case with usb:X the message is about the timeout and
    // not about an unknown serial number, which shows that the setting is checked before the name
    // is looked up.
    const std::vector<Case> cases = {
        {{"ports", "x"}, nullptr, "durevu: Unexpected parameter: \"x\".\n"},
        {{"prt", "probes"}, nullptr, "durevu: Unexpected parameter: \"probes\".\n"},
        // Only a word right behind the command word can be probe.
        {{"PORTS", "x", "probe"}, nullptr, "durevu: Unexpected parameter: \"probe\".\n"},
        {{"ports", "PROBE"}, nullptr, "durevu: Unexpected parameter: \"PROBE\".\n"},
        {{"ports", "probe"}, "0.01", "durevu: DUREVU_TIMEOUT: \"0.01\": Invalid value (seconds from 0.1 to 60, with \".\" as the decimal point).\n"},
        {{"ports", "probe", "usb:X"}, "0.01", "durevu: DUREVU_TIMEOUT: \"0.01\": Invalid value (seconds from 0.1 to 60, with \".\" as the decimal point).\n"},
        {{"ports", "probe"}, "fast", "durevu: DUREVU_TIMEOUT: \"fast\": Invalid value (seconds from 0.1 to 60, with \".\" as the decimal point).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        // Lives for one pass only, so the setting of one case does not reach the next.
        std::optional<ScopedEnv> timeout;
        if (c.timeout)
            timeout.emplace("DUREVU_TIMEOUT", c.timeout);
        expectRun(c.words, c.out, 1);
    }
}

// The real program lists this computer's ports, which it may do now that
// the list opens none of them; no adapter here has these serial numbers.
TEST(CmdPortsProgram, AUsbSerialNumberThatNoAdapterHasOpensNothingWithStatusOne)
{
    const std::string message = "durevu: No serial port with USB serial number \"DUREVU-TEST-NONE\".\n";
    // The addresses and counts are well formed on purpose, so the name of the interface is the
    // only thing that can fail. All these commands must give the same message.
    const std::vector<std::vector<std::string>> cases = {
        {"gateway", "usb:DUREVU-TEST-NONE"},
        {"scan", "usb:DUREVU-TEST-NONE"},
        {"typeplate", "usb:DUREVU-TEST-NONE", "001.001"},
        {"read", "usb:DUREVU-TEST-NONE", "001.001", "0x10", "1"},
        {"address", "usb:DUREVU-TEST-NONE", "001.001", "001.002"},
        {"ports", "probe", "usb:DUREVU-TEST-NONE"},
    };
    for (const std::vector<std::string>& words : cases) {
        SCOPED_TRACE(words[0]);
        expectRun(words, message, 1);
    }
    expectRun({"gateway", "usb:DUREVU-TEST-NONE:if01"},
              "durevu: No serial port with USB serial number \"DUREVU-TEST-NONE\" at interface if01.\n", 1);
    // Its record keeps the name as typed and names no port.
    TempDir dir;
    const std::string report = dir.file("report.jsonl");
    ChildOptions options;
    // Set for the child alone; the runs above are not told to write to this report.
    options.environment = {std::string("DUREVU_REPORT=") + report};
    const ProcessResult run = runDurevuWith({"gateway", "usb:DUREVU-TEST-NONE"}, options);
    EXPECT_EQ(run.status, 1);
    // parse accepts a single JSON value, so a second record in the file would fail here as well.
    const nlohmann::json record = nlohmann::json::parse(readFile(report));
    EXPECT_EQ(record["interface"], "usb:DUREVU-TEST-NONE");
    EXPECT_FALSE(record.contains("interface_port"));
    EXPECT_EQ(record["outcome"], "link-failure");
}

// A name behind probe is a port to ask, not a surplus word: one that is not
// there is reported gone, and nothing else is asked.
TEST(CmdPortsProgram, APortNamedThatIsNotThereIsGone)
{
    TempDir dir;
    // The path lies in a fresh temporary directory, so no such node can exist. Status 0: a missing
    // port is something the probe found out and not a failure of the run.
    expectRun({"ports", "probe", dir.file("ttyNONE")}, dir.file("ttyNONE") + " - - - - -\n  Gone.\n", 0);
}

// A terminal program that holds a line exclusively: root sees the holder
// and never opens the line; an ordinary user cannot see another user's
// processes, and the kernel refuses the open before it touches the line.
TEST(CmdPortsProgram, ALineHeldExclusivelyIsNeverAskedWhoeverProbesIt)
{
    SilentLine line;
    ASSERT_FALSE(line.path().empty());
    // Open to everybody, so that the ordinary user is stopped by the exclusive hold and not by the
    // file's mode, which would give "no access" instead.
    ASSERT_EQ(::chmod(line.path().c_str(), 0666), 0);
    ExclusiveHolder holder;
    ASSERT_TRUE(holder.hold(line.path()));
    struct Case {
        bool ordinaryUser;
        std::string out;
        int status;
    };
    std::vector<Case> cases = {{false, line.path() + " - - - - -\n  Not asked: in use.\n", 0}};
    // Only root can start the program as another user. Run by anybody else, the suite is left with
    // the first case.
    if (::geteuid() == 0 && ordinaryUserAvailable())
        cases.push_back({true, line.path() + " - - - - -\ndurevu: Port: \"" + line.path() + "\": In use by another program.\n",
                         0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ordinaryUser ? "ordinary user" : "the suite's user");
        ChildOptions options;
        options.asOrdinaryUser = c.ordinaryUser;
        const ProcessResult run = runDurevuWith({"ports", "probe", line.path()}, options);
        // The raw output of the program ends with one more newline than the port's lines.
        EXPECT_EQ(run.out, c.out + "\n");
        EXPECT_EQ(run.status, c.status);
        // The real point of the test: whichever way the program learned of the holder, not one
        // byte reached the line.
        EXPECT_EQ(line.received(), "");
    }
}

TEST(CmdPortsProgram, ALineThisUserMayNotUseIsNotAsked)
{
    // Root passes the permission check whatever the mode, so as root the test needs an ordinary
    // user to run the program.
    if (::geteuid() == 0 && !ordinaryUserAvailable())
        GTEST_SKIP() << "no ordinary user to run as";
    SilentLine line;
    ASSERT_FALSE(line.path().empty());
    // Read and write for the owner alone. Nobody holds the line in this test, so the mode is the
    // only reason left not to ask it.
    ASSERT_EQ(::chmod(line.path().c_str(), 0600), 0);
    ChildOptions options;
    options.asOrdinaryUser = true;
    const ProcessResult run = runDurevuWith({"ports", "probe", line.path()}, options);
    EXPECT_EQ(run.out, line.path() + " - - - - -\n  Not asked: no access.\n\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(line.received(), "");
}

}  // namespace
