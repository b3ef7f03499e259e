// The serial ports read from a fake sysfs and /dev laid out in a temporary
// folder: which ports are listed, under which name, with which USB facts,
// and what the look at each finds.
#include "Links/PortList.h"
#include "Links/PortListSysfs.h"
#include "Support/FakeSysfs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/file.h>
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

// The look as an ordinary user sees it: in a child that is uid 65534 when
// the suite runs as root (root passes an exclusive line).
PortUse lookAsOrdinaryUser(const std::string& path)
{
    if (::geteuid() != 0)
        return lookAtPort(path);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        ::_exit(static_cast<int>(lookAtPort(path)));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 4)
        return PortUse::Failed;
    return static_cast<PortUse>(WEXITSTATUS(status));
}

TEST(PortList, TheLookOnALineHeldExclusivelyIsInUseAndLeavesItSo)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(slave.c_str(), 0666), 0);
    }
    EXPECT_EQ(lookAsOrdinaryUser(slave), PortUse::Free);
    const int holder = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
    EXPECT_EQ(lookAsOrdinaryUser(slave), PortUse::InUse);
    EXPECT_EQ(lookAsOrdinaryUser(slave), PortUse::InUse);
    ::ioctl(holder, TIOCNXCL);
    ::close(holder);
    ::close(master);
}

}  // namespace
