// A noisy line: one damaged reply to an identity read (the gateway query, a
// type plate, a label) changes no result. The real durevu runs gateway,
// scan, typeplate and address over TCP and the pseudo-terminal with each
// kind of damage on the first reply of each identity read the command makes,
// and must print exactly what the undisturbed run prints, with that one
// request sent twice in a row. A line that is no frame and silence are
// answers, not damage: they cost no second exchange.
#include "Support/CmdTestBus.h"
#include "Support/HexFixture.h"
#include "Support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace cmdtest;

// One identity read of the commands below, as a fault rule's selector and
// the request line the simulator logs for it.
struct Target {
    const char* name;
    const char* selector;
    std::string request;
};

const Target Query = {"Query", "query", "*"};
const Target GatewayLabel = {"GatewayLabel", "read device 26.1 location FFFF00", readLine("1A 01", "FF FF 00", 61)};
const Target Plate = {"Plate", "read device 26.7 location FFFFF0", readLine("1A 07", "FF FF F0", 7)};
const Target Label = {"Label", "read device 26.7 location FFFF00", readLine("1A 07", "FF FF 00", 61)};

struct Command {
    const char* name;
    std::vector<std::string> words;  // the command word, then what follows the interface
    std::string undisturbed;         // what it prints without any fault
    std::size_t requests;            // request lines of the undisturbed run
    std::vector<const Target*> reads;
};

// address reads no label of 26.7; typeplate asks the gateway only when the
// device does not answer.
const std::vector<Command> Commands = {
    {"Gateway", {"gateway"}, GatewayLine, 2, {&Query, &GatewayLabel}},
    {"Scan", {"scan", "26", "6", "8"}, "026.006: ---\n" + KitchenLine + "026.008: ---\nScanned: 3, found: 1.\n", 8,
     {&Query, &GatewayLabel, &Plate, &Label}},
    {"Typeplate", {"typeplate", "26.7"}, KitchenLine, 2, {&Plate, &Label}},
    {"Address", {"address", "26.7", "26.9"}, "", 6, {&Query, &GatewayLabel, &Plate}},
};

// The command word, the interface, the rest.
std::vector<std::string> commandLine(const std::vector<std::string>& words, const std::string& link)
{
    std::vector<std::string> line = {words.front(), link};
    line.insert(line.end(), words.begin() + 1, words.end());
    return line;
}

// Every way one reply frame arrives damaged. A sound frame from another
// address or location answers no request of the run: it is refused as the
// others are, not read past as a stray.
const std::vector<const char*> Damages = {"badcrc",  "short",        "long",          "badaddress",
                                          "garbage", "otheraddress", "otherlocation", "blank"};

struct Row {
    const Command* command;
    const Target* target;
    const char* damage;
    bool tcp;
};

std::vector<Row> allRows()
{
    std::vector<Row> rows;
    for (const Command& command : Commands)
        for (const Target* target : command.reads)
            for (const char* damage : Damages) {
                // A sound frame from another address is, for the query, the
                // answer of a gateway at that address: its own address is
                // what the query asks for, so nothing tells it from damage.
                if (target == &Query && std::string(damage) == "otheraddress")
                    continue;
                for (bool tcp : {true, false})
                    rows.push_back({&command, target, damage, tcp});
            }
    return rows;
}

std::string rowName(const testing::TestParamInfo<Row>& info)
{
    const Row& row = info.param;
    return std::string(row.command->name) + row.target->name + "_" + row.damage + (row.tcp ? "Tcp" : "Pty");
}

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.command->name << " " << row.target->name << " " << row.damage << (row.tcp ? " TCP" : " pty");
}

class OneDamagedReply : public CmdTest, public testing::WithParamInterface<Row> {};

// How often the run opened its link, from its trace: a refused reply
// leaves the link as it is, over TCP too.
std::size_t opensIn(const std::string& trace)
{
    std::size_t opens = 0;
    for (std::size_t at = 0; (at = trace.find(" open ", at)) != std::string::npos; ++at)
        ++opens;
    return opens;
}

TEST_P(OneDamagedReply, GivesTheOutputOfTheUndisturbedRun)
{
    const Row& row = GetParam();
    ASSERT_TRUE(serve(BaseBus + "fault " + row.damage + " " + row.target->selector + " times 1\n"));
    const std::string link = row.tcp ? bus.tcp() : bus.pty();
    TempDir dir;
    ScopedEnv trace("DUREVU_TRACE", dir.file("trace"));
    expectRun(commandLine(row.command->words, link), row.command->undisturbed, 0);
    EXPECT_EQ(opensIn(readFile(dir.file("trace"))), 1u);

    // The damaged read, and nothing else, went out once more right away.
    const std::vector<std::string> log = bus.log();
    ASSERT_EQ(log.size(), row.command->requests + 1);
    const auto first = std::find(log.begin(), log.end(), row.target->request);
    ASSERT_NE(first, log.end());
    ASSERT_NE(first + 1, log.end());
    EXPECT_EQ(*(first + 1), row.target->request);
}

INSTANTIATE_TEST_SUITE_P(IdentityReads, OneDamagedReply, testing::ValuesIn(allRows()), rowName);

// The upload's first plate read decides whether it may start: a sound frame
// from another device in its place is refused and asked once more, and the
// upload goes on as without it, on the one TCP connection it opened.
TEST(OneDamagedReplyToTheUpload, QualificationReadIsAskedOnceMoreAndTheUploadRuns)
{
    using namespace hexfixture;
    const Bytes v11 = {0xA9, 0x01, 0x70, 0x11, 0xB9, 0x00, 0x60};
    TempDir dir;
    const std::string hex = dir.write("fw.hex", hexText({{0, concat({counting(20), marked(v11), counting(116, 34)})}}));
    ProcessResult undisturbed;
    std::vector<std::string> undisturbedLog;
    {
        Bus bus;
        ASSERT_TRUE(bus.start(BaseBus)) << bus.error();
        undisturbed = runDurevu({"upload", hex, bus.tcp(), "26.7"}, 60);
        ASSERT_EQ(undisturbed.status, 0) << undisturbed.out;
        undisturbedLog = bus.log();
    }
    Bus bus;
    ASSERT_TRUE(bus.start(BaseBus + "fault otheraddress " + Plate.selector + " times 1\n")) << bus.error();
    ScopedEnv trace("DUREVU_TRACE", dir.file("trace"));
    expectRun({"upload", hex, bus.tcp(), "26.7"}, undisturbed.out.substr(0, undisturbed.out.size() - 1), 0, 60);
    EXPECT_EQ(opensIn(readFile(dir.file("trace"))), 1u);
    // The log as without the fault, the first plate read twice in a row.
    std::vector<std::string> expected = undisturbedLog;
    const auto first = std::find(expected.begin(), expected.end(), Plate.request);
    ASSERT_NE(first, expected.end());
    expected.insert(first, Plate.request);
    EXPECT_EQ(bus.log(), expected);
}

// Without a fault each command prints that output with that many requests,
// so the table above compares against what really happens.
TEST(OneDamagedReplyBaseline, UndisturbedRunsPrintTheirOutputWithTheCountedRequests)
{
    for (const Command& command : Commands) {
        for (bool tcp : {true, false}) {
            SCOPED_TRACE(std::string(command.name) + (tcp ? " over TCP" : " on the pty"));
            Bus bus;  // address moves its device: a new bus for every run
            ASSERT_TRUE(bus.start(BaseBus)) << bus.error();
            expectRun(commandLine(command.words, tcp ? bus.tcp() : bus.pty()), command.undisturbed, 0);
            EXPECT_EQ(bus.log().size(), command.requests);
        }
    }
}

// A line that is no frame is an answer, not damage: what a gateway may say
// for an absent device. Silence is no reply at all. Both are taken as they
// are, with a single exchange, so a scan of empty addresses costs no more.
TEST(AnswerThatIsNoFrame, OrSilenceIsTakenAsItIsWithoutASecondExchange)
{
    const std::string lostTcp = "durevu: Socket receive failure.\n";
    struct Case {
        const char* what;
        const char* fault;
        const Target* target;
        std::vector<std::string> words;
        std::string printedTcp;  // @ stands for the interface
        std::string printedPty;
        int status;
    };
    const std::string scanWithout7 = "026.006: ---\n026.007: ---\n026.008: ---\nScanned: 3, found: 0.\n";
    const std::string noGateway = "durevu: No response from gateway at @.\n";
    const std::vector<Case> cases = {
        {"no frame for the query", "nonframe", &Query, {"gateway"}, noGateway, noGateway, 1},
        {"no frame for the plate in a scan", "nonframe", &Plate, {"scan", "26", "6", "8"}, scanWithout7, scanWithout7,
         0},
        {"no frame for the plate", "nonframe", &Plate, {"typeplate", "26.7"}, "026.007: No response.\n",
         "026.007: No response.\n", 1},
        {"no frame for the label", "nonframe", &Label, {"typeplate", "26.7"}, "026.007: A90170 V1.0 B90060\n",
         "026.007: A90170 V1.0 B90060\n", 0},
        // The link's timeout runs once: 3 s over TCP, 1 s on the line.
        {"silence for the plate", "drop", &Plate, {"typeplate", "26.7"}, lostTcp + "026.007: No response.\n",
         "026.007: No response.\n", 1},
    };
    for (const Case& c : cases) {
        for (bool tcp : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (tcp ? " over TCP" : " on the pty"));
            Bus bus;
            ASSERT_TRUE(bus.start(BaseBus + "fault " + c.fault + " " + c.target->selector + " times 1\n"))
                << bus.error();
            const std::string link = tcp ? bus.tcp() : bus.pty();
            std::string printed = tcp ? c.printedTcp : c.printedPty;
            if (const auto at = printed.find('@'); at != std::string::npos)
                printed.replace(at, 1, link);
            expectRun(commandLine(c.words, link), printed, c.status);
            const std::vector<std::string> log = bus.log();
            EXPECT_EQ(std::count(log.begin(), log.end(), c.target->request), 1);
        }
    }
}

}  // namespace
