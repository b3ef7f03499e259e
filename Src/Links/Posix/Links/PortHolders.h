// Whether another program holds a serial port, found without opening it:
// opening a line raises DTR and RTS and closing it drops them, which resets
// boards with an auto-reset circuit and can key an RS-485 transmitter onto
// a bus that another master is using. Read from the process table, the
// kernel's list of file locks and the UUCP lock files, under roots that a
// test can lay out in a temporary folder.
//
// Internal to the links library; Linux builds only.
#pragma once

#include "Links/PortList.h"

#include <string>
#include <vector>

struct HolderRoots {
    std::string proc = "/proc";
    // Where programs put UUCP lock files (LCK..<name>).
    std::vector<std::string> lockDirs = {"/var/lock", "/run/lock"};
};

// Gone when the node is not there; InUse when a process holds the node
// open (as far as <proc>/<pid>/fd shows this user: root sees every
// process), when <proc>/locks has a lock on its inode (another durevu's
// lock) or when a lock file LCK..<name> names a live process; NoAccess
// when this user may not read and write it; else Free. A process that
// holds the master side of a pseudo-terminal is its far end, not a holder
// of its slave. Nothing is opened but files under the roots.
PortUse lookForHolders(const std::string& path, const HolderRoots& roots);
