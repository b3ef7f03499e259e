// Faults at every exchange of the commands that change or survey a bus:
// each request line in turn gets its reply spoiled (a wrong CRC, garbage in
// the middle, a stall, silence) or loses the connection, and the real
// durevu must end with the outcome its command gives for that step, within
// the link's timeouts, and never print a success line for a failure. A scan
// never reports an address as empty because the link went. A damaged reply
// to an identity read (gateway query, plate, label) is asked for once more,
// so the command ends as if nothing had happened.
#include "Support/CmdTestBus.h"
#include "Support/HexFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace cmdtest;

// How a fault acts on the link.
enum class Effect {
    Damaged,   // this one reply arrives as a damaged frame, the link stays
    Spoiled,   // this one reply is unusable (no line comes), the link stays
    TimedOut,  // this one reply is lost with the link, which the next exchange opens again
    Lost,      // the link ends here: this and every later exchange fail
};

struct FaultCase {
    const char* kind;  // the simulator's fault kind
    bool tcp;
    Effect effect;
    const char* transportLine;  // what the link prints when it ends
};

// Damaged replies over both links; on TCP silence ends the link with the
// receive timeout, and a closed connection for good. A stall sends half
// a line and falls silent. (Absent devices have no reply to spoil: only
// silence and a close reach them.)
const std::vector<FaultCase> FaultCases = {
    {"badcrc", true, Effect::Damaged, ""},
    {"garbage", true, Effect::Damaged, ""},
    {"drop", true, Effect::TimedOut, "durevu: Socket receive failure.\n"},
    {"close", true, Effect::Lost, "durevu: Connection closed by server.\n"},
    {"stall", false, Effect::Spoiled, ""},
    {"garbage", false, Effect::Damaged, ""},
};

struct Outcome {
    std::string out;  // before the entry point's closing empty line
    int status;
};

struct Scenario {
    const char* name;
    int steps;  // request lines of an undisturbed run
    const Outcome* undisturbed;
    // The identity reads among the steps that a device answers: a damaged
    // reply there is asked for once more and the run goes on undisturbed.
    // Every other step meets a damaged reply like any unusable one.
    std::vector<int> identityReads;
    std::function<std::vector<std::string>(const std::string& link, const std::string& firmware)> words;
    // The outcome with the fault at step; t is the transport's line when the link ends there.
    std::function<Outcome(int step, Effect effect, const std::string& t, const std::string& link)> expect;
};

const std::string NoLabelKitchen = "026.007: A90170 V1.0 B90060\n";
const std::string KitchenLoader = "026.007: A00005 V0.1 B90060 (Program loader)\n";

// application 26.7: query, gateway label, start, plate, label.
Outcome application(int step, Effect effect, const std::string& t, const std::string&)
{
    const bool lost = effect == Effect::Lost;
    const std::string failed = "026.007: Failed to start application.\n";
    switch (step) {
    case 0:
    case 1:  // a silent gateway does not stop the command; a lost link does
        return lost ? Outcome{t + failed, 1} : Outcome{t + KitchenLine, 0};
    case 2:
        return {t + failed, 1};
    case 3:
        return {t + "026.007: No response.\n", 1};
    default:  // the label alone is missing
        return {t + NoLabelKitchen, 0};
    }
}

// programloader 26.7: query, gateway label, start, plate.
Outcome programloader(int step, Effect effect, const std::string& t, const std::string&)
{
    const bool lost = effect == Effect::Lost;
    const std::string failed = "026.007: Failed to start program loader.\n";
    switch (step) {
    case 0:
    case 1:
        return lost ? Outcome{t + failed, 1} : Outcome{t + KitchenLoader, 0};
    case 2:
        return {t + failed, 1};
    default:
        return {t + "026.007: No response.\n", 1};
    }
}

// address 26.7 26.9: query, gateway label, plate 26.7, plate 26.9 (absent),
// plate 26.9 again, the address write.
Outcome address(int step, Effect effect, const std::string& t, const std::string&)
{
    const bool lost = effect == Effect::Lost;
    const std::string noDevice = "durevu: No device found at 026.007.\n";
    const std::string changeFailed = "026.007: Address change failed.\n";
    switch (step) {
    case 0:
    case 1:
        return lost ? Outcome{t + noDevice, 1} : Outcome{t, 0};
    case 2:
        return {t + noDevice, 1};
    case 3:
    case 4:  // nobody answers there anyway, but the write needs the link
        return lost ? Outcome{t + changeFailed, 1} : Outcome{t, 0};
    default:
        return {t + changeFailed, 1};
    }
}

// scan 26 6 8: query, gateway label, query, gateway label, plate 26.6
// (absent), plate 26.7, label 26.7, plate 26.8 (absent). A silent address
// costs one more query, which the gateway answers unless the link is lost.
Outcome scan(int step, Effect effect, const std::string& t, const std::string& link)
{
    const std::string absent6 = "026.006: ---\n";
    const std::string absent7 = "026.007: ---\n";
    const std::string absent8 = "026.008: ---\n";
    const std::string noGateway = "durevu: No response from gateway at " + link + ".\n";
    if (step == 0)
        return {t + noGateway, 1};
    if (effect == Effect::Lost) {
        // The next address meets the closed link, and so does the query
        // after it: the scan ends there, counting what it printed.
        switch (step) {
        case 5:
            return {absent6 + t + noGateway + "Scanned: 1, found: 0.\n", 1};
        case 6:
            return {absent6 + t + NoLabelKitchen + noGateway + "Scanned: 2, found: 1.\n", 1};
        case 7:
            return {absent6 + KitchenLine + t + noGateway + "Scanned: 2, found: 1.\n", 1};
        default:
            return {t + noGateway + "Scanned: 0, found: 0.\n", 1};
        }
    }
    switch (step) {
    case 5:  // the device's plate is lost: the gateway answers, so it counts as absent
        return {absent6 + t + absent7 + absent8 + "Scanned: 3, found: 0.\n", 0};
    case 6:
        return {absent6 + t + NoLabelKitchen + absent8 + "Scanned: 3, found: 1.\n", 0};
    case 7:
        return {absent6 + KitchenLine + t + absent8 + "Scanned: 3, found: 1.\n", 0};
    default:
        return {t + absent6 + KitchenLine + absent8 + "Scanned: 3, found: 1.\n", 0};
    }
}

const Outcome ApplicationUndisturbed = {KitchenLine, 0};
const Outcome ProgramloaderUndisturbed = {KitchenLoader, 0};
const Outcome AddressUndisturbed = {"", 0};
const Outcome ScanUndisturbed = {"026.006: ---\n" + KitchenLine + "026.008: ---\nScanned: 3, found: 1.\n", 0};
const Outcome UploadUndisturbed = {
    "026.007: Enter program loader.\n026.007: Start upload.\nWrite 000000h:64 ... done  33%.\n"
    "Write 000040h:64 ... done  66%.\nWrite 000080h:22 ... done 100%.\n026.007: Upload completed.\n"
    "026.007: Start application.\n026.007: Programming device successful.\n",
    0};

// A newer firmware for 26.7 in three segments (64, 64 and 22 bytes).
std::string newerFirmware()
{
    using namespace hexfixture;
    const Bytes plateV11 = {0xA9, 0x01, 0x70, 0x11, 0xB9, 0x00, 0x60};
    return hexText({{0, concat({marked(plateV11), counting(150 - 14)})}});
}

// upload: plate, start loader, plate, three segments, start application, plate.
Outcome upload(int step, Effect effect, const std::string& t, const std::string&)
{
    const bool lost = effect == Effect::Lost;
    const std::string enter = "026.007: Enter program loader.\n";
    const std::string start = "026.007: Start upload.\n";
    const std::string failed = "026.007: Programming device failed.\n";
    const std::vector<std::string> prefix = {"Write 000000h:64 ... ", "Write 000040h:64 ... ", "Write 000080h:22 ... "};
    const std::vector<std::string> done = {"done  33%.\n", "done  66%.\n", "done 100%.\n"};
    const std::string completed = "026.007: Upload completed.\n026.007: Start application.\n";

    std::string written;
    switch (step) {
    case 0:  // the silent device makes durevu ask the gateway, which is fine
        return {t + "026.007: No response.\n", 1};
    case 1:
        return {enter + t + "026.007: Failed to start program loader.\n", 1};
    case 2:
        return {enter + t + "026.007: No response.\n", 1};
    case 3:
    case 4:
    case 5: {
        const int failing = step - 3;
        for (int k = 0; k < failing; ++k)
            written += prefix[k] + done[k];
        if (!lost) {  // one repeat (on a link opened again) and the upload goes on
            written += prefix[failing] + t + "failed .. repeat #1\n";
            for (int k = failing; k < 3; ++k)
                written += prefix[k] + done[k];
            return {enter + start + written + completed + "026.007: Programming device successful.\n", 0};
        }
        // The link is gone: the transport's line stands behind the first
        // prefix, the nine repeats fail at once, then the upload gives up.
        written += prefix[failing] + t + "failed .. repeat #1\n";
        for (int r = 2; r <= 9; ++r)
            written += prefix[failing] + "failed .. repeat #" + std::to_string(r) + "\n";
        written += prefix[failing] + "failed .. give up.\n";
        return {enter + start + written + failed, 1};
    }
    default:
        for (int k = 0; k < 3; ++k)
            written += prefix[k] + done[k];
        if (step == 6)
            return {enter + start + written + completed + t + "026.007: Failed to start application.\n", 1};
        return {enter + start + written + completed + t + "026.007: No response.\n" + failed, 1};
    }
}

// The plate reads at the absent 26.9, 26.6 and 26.8 get no frame to damage.
const std::vector<Scenario> Scenarios = {
    {"Application", 5, &ApplicationUndisturbed, {0, 1, 3, 4}, [](const std::string& l, const std::string&) {
         return std::vector<std::string>{"application", l, "26.7"};
     }, application},
    {"Programloader", 4, &ProgramloaderUndisturbed, {0, 1, 3}, [](const std::string& l, const std::string&) {
         return std::vector<std::string>{"programloader", l, "26.7"};
     }, programloader},
    {"Address", 6, &AddressUndisturbed, {0, 1, 2}, [](const std::string& l, const std::string&) {
         return std::vector<std::string>{"address", l, "26.7", "26.9"};
     }, address},
    {"Scan", 8, &ScanUndisturbed, {0, 1, 2, 3, 5, 6}, [](const std::string& l, const std::string&) {
         return std::vector<std::string>{"scan", l, "26", "6", "8"};
     }, scan},
    {"Upload", 8, &UploadUndisturbed, {0, 2, 7}, [](const std::string& l, const std::string& firmware) {
         return std::vector<std::string>{"upload", firmware, l, "26.7"};
     }, upload},
};

struct Cell {
    std::size_t scenario;
    int step;
    std::size_t fault;
};

std::vector<Cell> allCells()
{
    std::vector<Cell> cells;
    for (std::size_t s = 0; s < Scenarios.size(); ++s)
        for (int step = 0; step < Scenarios[s].steps; ++step)
            for (std::size_t f = 0; f < FaultCases.size(); ++f)
                cells.push_back({s, step, f});
    return cells;
}

class FaultMatrix : public CmdTest, public testing::WithParamInterface<Cell> {};

// The faulted step needs its timeout to happen; every other step needs its
// answer, which a busy machine may hold up far beyond the 0.3 s that the
// tests' children usually wait: these runs wait 2 s.
ProcessResult runPatiently(const std::vector<std::string>& words, const Outcome& want)
{
    ChildOptions patient;
    patient.environment = {"DUREVU_TIMEOUT=2"};
    ProcessResult run = runDurevuWith(words, patient, 120);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.out, want.out + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, want.status);
    return run;
}

TEST_P(FaultMatrix, CommandEndsWithTheOutcomeOfTheFailingStep)
{
    const Cell cell = GetParam();
    const Scenario& scenario = Scenarios[cell.scenario];
    const FaultCase& fault = FaultCases[cell.fault];

    const std::string rule = std::string("fault ") + fault.kind + " any skip " + std::to_string(cell.step) + " times 1\n";
    ASSERT_TRUE(serve(BaseBus + rule));
    TempDir dir;
    const std::string firmware = dir.write("fw.hex", newerFirmware());
    const std::string link = fault.tcp ? bus.tcp() : bus.pty();

    const bool askedAgain = fault.effect == Effect::Damaged &&
                            std::find(scenario.identityReads.begin(), scenario.identityReads.end(), cell.step) !=
                                scenario.identityReads.end();
    const Outcome want = askedAgain ? *scenario.undisturbed
                                    : scenario.expect(cell.step, fault.effect, fault.transportLine, link);
    const ProcessResult run = runPatiently(scenario.words(link, firmware), want);
    // A failure must never be reported as success.
    if (want.status != 0) {
        EXPECT_EQ(run.out.find("successful"), std::string::npos);
    }
    // The fault was met at the step it was meant for.
    const std::vector<std::string> log = bus.log();
    ASSERT_GT(log.size(), static_cast<std::size_t>(cell.step));
    if (askedAgain) {
        // The damaged identity read, and only it, went out twice in a row.
        ASSERT_EQ(log.size(), static_cast<std::size_t>(scenario.steps + 1));
        EXPECT_EQ(log[static_cast<std::size_t>(cell.step) + 1], log[static_cast<std::size_t>(cell.step)]);
    }
}

std::string describe(const Cell& cell)
{
    const FaultCase& fault = FaultCases[cell.fault];
    return std::string(Scenarios[cell.scenario].name) + "Step" + std::to_string(cell.step) + "_" + fault.kind +
           (fault.tcp ? "Tcp" : "Pty");
}

// Named in test output instead of dumped as raw bytes (padding included).
void PrintTo(const Cell& cell, std::ostream* out)
{
    *out << describe(cell);
}

std::string cellName(const testing::TestParamInfo<Cell>& info)
{
    return describe(info.param);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, FaultMatrix, testing::ValuesIn(allCells()), cellName);

// Without any fault every scenario succeeds, with exactly as many request
// lines as the matrix above disturbs one by one.
TEST(FaultMatrixBaseline, UndisturbedRunsSucceedWithTheCountedExchanges)
{
    for (std::size_t s = 0; s < Scenarios.size(); ++s) {
        SCOPED_TRACE(Scenarios[s].name);
        Bus bus;
        ASSERT_TRUE(bus.start(BaseBus)) << bus.error();
        TempDir dir;
        const std::string firmware = dir.write("fw.hex", newerFirmware());
        runPatiently(Scenarios[s].words(bus.tcp(), firmware), *Scenarios[s].undisturbed);
        EXPECT_EQ(bus.log().size(), static_cast<std::size_t>(Scenarios[s].steps));
    }
}

}  // namespace
