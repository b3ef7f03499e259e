// The serial ports read from a fake sysfs and /dev laid out in a temporary
// folder: which ports are listed, under which name, with which USB facts,
// and what the look at each finds without opening it.
#include "Links/PortHolders.h"
#include "Links/PortList.h"
#include "Links/PortListSysfs.h"
#include "Support/ExclusiveHolder.h"
#include "Support/FakeSysfs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace fakesysfs;

namespace {

// A port as one comparable line of its facts.
std::string describe(const PortInfo& port)
{
    auto text = [](const std::optional<std::string>& t) { return t ? "\"" + *t + "\"" : std::string("-"); };
    std::string line = port.interfaceName + " | " + port.name + " | " + printUsbId(port) + " | "
                       + (port.usbInterface ? std::to_string(*port.usbInterface) : std::string("-")) + " | "
                       + text(port.serial) + " | " + text(port.manufacturer) + " | " + text(port.product);
    switch (port.use) {
    case PortUse::Free:
        break;
    case PortUse::InUse:
        line += " | in use";
        break;
    case PortUse::NoAccess:
        line += " | no access";
        break;
    case PortUse::Gone:
        line += " | gone";
        break;
    case PortUse::Failed:
        line += " | failed";
        break;
    }
    return line;
}

std::vector<std::string> describeAll(const std::vector<PortInfo>& ports)
{
    std::vector<std::string> lines;
    for (const PortInfo& port : ports)
        lines.push_back(describe(port));
    return lines;
}

SysfsRoots rootsOf(const FakeTree& tree)
{
    return SysfsRoots{tree.sys(), tree.dev()};
}

TEST(PortList, ListsTheAdaptersWithTheirStableNamesAndUsbFactsInNameOrder)
{
    FakeTree tree;
    layOutComputer(tree);
    const std::string d = tree.dev();
    // The empty UART slot ttyS1 and the virtual console are left out; the
    // interface number is given only for the ports of the two-port adapter.
    EXPECT_EQ(describeAll(listSysfsPorts(rootsOf(tree))),
              (std::vector<std::string>{
                  d
                      + "/serial/by-id/usb-Bench_Labs_Gateway_Link_0042-if00 | ttyACM0 | 1209:7a01 | - | "
                        "\"0042\" | "
                        "\"Bench Labs\" | \"Gateway Link\"",
                  d + "/ttyAMA0 | ttyAMA0 |  | - | - | - | -",
                  d + "/ttyS0 | ttyS0 |  | - | - | - | -",
                  d + "/serial/by-id/" + SingleById
                      + " | ttyUSB0 | 0403:6001 | - | \"A50285BI\" | \"Hall Tools\" | \"USB UART\"",
                  d + "/ttyUSB1 | ttyUSB1 | 0403:6010 | 0 | - | \"Hall Tools\" | \"Dual RS485\"",
                  d + "/ttyUSB2 | ttyUSB2 | 0403:6010 | 1 | - | \"Hall Tools\" | \"Dual RS485\"",
              }));
}

TEST(PortList, NumbersInPortNamesCountAsNumbers)
{
    FakeTree tree;
    for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM1", "ttyUSB0"})
        tree.tty(std::string("platform/p-") + name, name);
    std::vector<std::string> names;
    for (const PortInfo& port : listSysfsPorts(rootsOf(tree)))
        names.push_back(port.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ttyACM1", "ttyUSB0", "ttyUSB2", "ttyUSB10"}));

    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    for (const Case& c : std::vector<Case>{{"COM2", "COM10", true},
                                           {"COM10", "COM2", false},
                                           {"COM3", "COM3", false},
                                           {"COM03", "COM3", true},
                                           {"COM", "COM1", true},
                                           {"ttyS9", "ttyUSB0", true}}) {
        SCOPED_TRACE(std::string(c.a) + " < " + c.b);
        EXPECT_EQ(portNameLess(c.a, c.b), c.less);
    }
}

TEST(PortList, ASysfsThatCannotBeReadGivesNoPorts)
{
    FakeTree tree;
    layOutComputer(tree);
    struct Case {
        const char* what;
        SysfsRoots roots;
    };
    const std::vector<Case> cases = {
        {"no sysfs", SysfsRoots{tree.sys() + "/absent", tree.dev()}},
        {"no tty class", SysfsRoots{tree.sys() + "/devices", tree.dev()}},
        {"an empty root", SysfsRoots{"", tree.dev()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(listSysfsPorts(c.roots).empty());
    }
    // Without /dev the ports are still listed, under their kernel names.
    const std::vector<PortInfo> ports = listSysfsPorts(SysfsRoots{tree.sys(), tree.dev() + "/absent"});
    ASSERT_EQ(ports.size(), 6u);
    EXPECT_EQ(ports[3].interfaceName, tree.dev() + "/absent/ttyUSB0");
    EXPECT_EQ(ports[3].use, PortUse::Gone);
}

TEST(PortList, FactsThatCannotBeReadAreLeftOutNotGuessed)
{
    FakeTree tree;
    // Ids that are no four hex digits: not on USB as far as we can tell.
    tree.usbDevice(Single, "04g3", "6001", "X1", "M", "P");
    tree.tty(Single + "/1-1:1.0/ttyUSB0", "ttyUSB0");
    // An empty attribute file is no text.
    tree.usbDevice(Acm, "1209", "7a01", "", "", "");
    FakeTree::attribute(tree.sys() + "/devices/" + Acm, "manufacturer", "\n");
    tree.tty(Acm + "/1-2:1.0", "ttyACM0");
    // A by-id link that leads to another node gives no name to this one.
    tree.byId("usb-Elsewhere-if00", "ttyS5");
    EXPECT_EQ(describeAll(listSysfsPorts(rootsOf(tree))),
              (std::vector<std::string>{tree.dev() + "/ttyACM0 | ttyACM0 | 1209:7a01 | - | - | - | -",
                                        tree.dev() + "/ttyUSB0 | ttyUSB0 |  | - | - | - | -"}));
}

TEST(PortList, DeviceTextsAreKeptAsTheDeviceSentThem)
{
    FakeTree tree;
    tree.usbDevice(Single, "0403", "6001", "S\x1b[2J", "B\xC3\xBCro", "Line\x07");
    tree.tty(Single + "/1-1:1.0/ttyUSB0", "ttyUSB0");
    const std::vector<PortInfo> ports = listSysfsPorts(rootsOf(tree));
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].serial, std::optional<std::string>("S\x1b[2J"));
    EXPECT_EQ(ports[0].manufacturer, std::optional<std::string>("B\xC3\xBCro"));
    EXPECT_EQ(ports[0].product, std::optional<std::string>("Line\x07"));
}

TEST(PortList, TheLookFindsDurevusLockAndAVanishedNode)
{
    FakeTree tree;
    layOutComputer(tree);
    // Another durevu holds ttyUSB0: its advisory lock on the node.
    const int held = ::open(tree.node("ttyUSB0").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // ttyUSB2 went away after the kernel listed it.
    ::unlink(tree.node("ttyUSB2").c_str());

    const std::vector<PortInfo> ports = listSysfsPorts(rootsOf(tree));
    ASSERT_EQ(ports.size(), 6u);
    EXPECT_EQ(ports[3].name, "ttyUSB0");
    EXPECT_EQ(ports[3].use, PortUse::InUse);
    EXPECT_EQ(ports[5].use, PortUse::Gone);
    for (std::size_t k : {0u, 1u, 2u, 4u})
        EXPECT_EQ(ports[k].use, PortUse::Free) << ports[k].name;
    // The look leaves the holder's lock alone and takes none of its own.
    EXPECT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ::close(held);
    EXPECT_EQ(lookAtPort(tree.node("ttyUSB0")), PortUse::Free);
    const int after = ::open(tree.node("ttyUSB0").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(after, 0);
    EXPECT_EQ(::flock(after, LOCK_EX | LOCK_NB), 0);
    ::close(after);
}

// A process table, a kernel lock list and lock folders of our own beside
// the fake tree, for the holders that the real ones cannot be made to show.
struct FakeHolders {
    TempDir dir;
    HolderRoots roots{dir.file("proc"), {dir.file("var-lock"), dir.file("run-lock")}};
    FakeHolders()
    {
        std::filesystem::create_directories(roots.proc);
        for (const std::string& lockDir : roots.lockDirs)
            std::filesystem::create_directories(lockDir);
    }
    // <proc>/<pid>/fd/<fd> leading to the path, as the kernel shows it.
    void descriptor(int pid, int fd, const std::string& path) const
    {
        const std::string fds = roots.proc + "/" + std::to_string(pid) + "/fd";
        std::filesystem::create_directories(fds);
        std::filesystem::create_symlink(path, fds + "/" + std::to_string(fd));
    }
    // A line of <proc>/locks on the file's inode.
    void kernelLock(const std::string& path, const std::string& kind) const
    {
        struct stat node {};
        ASSERT_EQ(::stat(path.c_str(), &node), 0);
        char line[160];
        std::snprintf(line, sizeof line, "1: %s  ADVISORY  WRITE 4242 %02x:%02x:%llu 0 EOF\n", kind.c_str(),
                      ::major(node.st_dev), ::minor(node.st_dev), static_cast<unsigned long long>(node.st_ino));
        std::ofstream(roots.proc + "/locks", std::ios::app) << "2: POSIX  ADVISORY  READ 77 00:01:1 0 EOF\n"
                                                            << line;
    }
    void lockFile(std::size_t folder, const std::string& name, const std::string& content) const
    {
        std::ofstream(roots.lockDirs[folder] + "/LCK.." + name, std::ios::binary) << content;
    }
};

// No process lives with this id: it is above the kernel's highest.
constexpr long NoProcess = 99999999;

std::string asciiPid(long pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

std::string binaryPid(long pid)
{
    std::string bytes;
    for (int k = 0; k < 4; ++k)
        bytes.push_back(static_cast<char>((pid >> (8 * k)) & 0xFF));
    return bytes;
}

TEST(PortList, EveryKindOfHolderIsSeenWithoutOpeningTheLine)
{
    FakeTree tree;
    layOutComputer(tree);
    const long self = static_cast<long>(::getpid());
    const std::string usb0 = tree.node("ttyUSB0");
    const std::string byIdName = tree.dev() + "/serial/by-id/" + SingleById;
    struct Case {
        const char* what;
        std::function<void(const FakeHolders&)> layOut;
        PortUse use;
    };
    const std::vector<Case> cases = {
        {"nobody", [](const FakeHolders&) {}, PortUse::Free},
        {"a process holds the node",
         [&](const FakeHolders& h) {
             h.descriptor(4242, 0, "/dev/null");
             h.descriptor(4242, 7, usb0);
         },
         PortUse::InUse},
        {"a process holds it by its stable name",
         [&](const FakeHolders& h) { h.descriptor(4242, 3, byIdName); }, PortUse::InUse},
        {"a process holds another port", [&](const FakeHolders& h) { h.descriptor(4242, 3, tree.node("ttyS0")); },
         PortUse::Free},
        {"another durevu's lock", [&](const FakeHolders& h) { h.kernelLock(usb0, "FLOCK"); }, PortUse::InUse},
        {"a record lock", [&](const FakeHolders& h) { h.kernelLock(usb0, "POSIX"); }, PortUse::InUse},
        {"a lock on another port", [&](const FakeHolders& h) { h.kernelLock(tree.node("ttyS0"), "FLOCK"); },
         PortUse::Free},
        {"a lock file with a live process id",
         [&](const FakeHolders& h) { h.lockFile(0, "ttyUSB0", asciiPid(self)); }, PortUse::InUse},
        {"a lock file in the other folder", [&](const FakeHolders& h) { h.lockFile(1, "ttyUSB0", asciiPid(self)); },
         PortUse::InUse},
        {"a lock file with the id as four bytes",
         [&](const FakeHolders& h) { h.lockFile(0, "ttyUSB0", binaryPid(self)); }, PortUse::InUse},
        {"a stale lock file", [&](const FakeHolders& h) { h.lockFile(0, "ttyUSB0", asciiPid(NoProcess)); },
         PortUse::Free},
        {"a lock file without a number", [&](const FakeHolders& h) { h.lockFile(0, "ttyUSB0", "busy\n"); },
         PortUse::Free},
        {"a lock file of another port", [&](const FakeHolders& h) { h.lockFile(0, "ttyUSB9", asciiPid(self)); },
         PortUse::Free},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHolders holders;
        c.layOut(holders);
        for (const std::string& name : {usb0, byIdName})
            EXPECT_EQ(lookForHolders(name, holders.roots), c.use) << name;
        SysfsRoots roots = rootsOf(tree);
        roots.holders = holders.roots;
        const std::vector<PortInfo> ports = listSysfsPorts(roots);
        ASSERT_EQ(ports.size(), 6u);
        EXPECT_EQ(ports[3].use, c.use);
        EXPECT_EQ(ports[4].use, PortUse::Free);
    }
}

// A pseudo-terminal whose master this process holds, as a terminal
// program or the simulator does.
class Line {
public:
    Line()
    {
        // O_CLOEXEC: a holder that this test starts must not be the far end too.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slave = ::ptsname(master);
    }
    ~Line()
    {
        if (master >= 0)
            ::close(master);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    const std::string& path() const { return slave; }

private:
    int master = -1;
    std::string slave;
};

TEST(PortList, TheFarEndOfAPseudoTerminalIsNoHolderButAnotherProgramOnItIs)
{
    Line line;
    ASSERT_FALSE(line.path().empty());
    EXPECT_EQ(lookAtPort(line.path()), PortUse::Free);
    // This process holds the master: its descriptor on the slave too makes
    // it the line's far end (the simulator keeps its slave open).
    const int own = ::open(line.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    EXPECT_EQ(lookAtPort(line.path()), PortUse::Free);
    ::close(own);

    // A terminal program in a process of its own that makes the line
    // exclusive, as such programs do: seen by its descriptor, which root
    // sees of every process and an ordinary user of its own.
    ExclusiveHolder holder;
    ASSERT_TRUE(holder.hold(line.path()));
    EXPECT_EQ(lookAtPort(line.path()), PortUse::InUse);
    EXPECT_EQ(lookAtPort(line.path()), PortUse::InUse);
    holder.release();
    EXPECT_EQ(lookAtPort(line.path()), PortUse::Free);
}

TEST(PortList, ANodeThisUserMayNotUseIsNoAccess)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may use every node; the program's test as an ordinary user covers it";
    FakeTree tree;
    layOutComputer(tree);
    ASSERT_EQ(::chmod(tree.node("ttyUSB0").c_str(), 0), 0);
    EXPECT_EQ(lookAtPort(tree.node("ttyUSB0")), PortUse::NoAccess);
}

}  // namespace
