// The serial ports as the Linux kernel shows them in sysfs, read from the
// files alone, without the udev daemon (containers, minimal systems), under
// roots that a test can lay out in a temporary folder.
//
// Internal to the links library; POSIX builds only.
#pragma once

#include "Links/PortHolders.h"
#include "Links/PortList.h"

#include <string>
#include <utility>
#include <vector>

struct SysfsRoots {
    SysfsRoots() = default;
    SysfsRoots(std::string sysRoot, std::string devRoot, HolderRoots holderRoots = HolderRoots())
        : sys(std::move(sysRoot)), dev(std::move(devRoot)), holders(std::move(holderRoots))
    {
    }
    std::string sys = "/sys";
    std::string dev = "/dev";
    HolderRoots holders;
};

// Every entry of <sys>/class/tty that has a device behind it (which leaves
// out virtual consoles and pseudo-terminals) and is not an empty UART slot:
// a port whose "type" attribute reads 0 has no UART (the legacy ttyS ports
// that every PC reports). USB ids, serial number, manufacturer and product
// come from the nearest parent with idVendor and idProduct, the interface
// number from the parent with bInterfaceNumber below it. The interface name
// is the first link in <dev>/serial/by-id (by name) that leads to
// <dev>/<name>, else <dev>/<name>. Each port's holders are looked for (lookForHolders); no
// port is opened.
// Nothing when <sys>/class/tty cannot be read.
std::vector<PortInfo> listSysfsPorts(const SysfsRoots& roots);
