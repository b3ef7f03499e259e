// The simulator's pseudo-terminal: the master it serves and the slave a
// client opens like a serial line. Only where the system has them
// (SimPtyPosix.cpp); elsewhere opening one fails with its reason
// (SimPtyWin32.cpp).
#pragma once

#include "SimNet.h"

#include <string>

namespace gwsim::pty {

struct Ends {
    net::Handle master = net::NoHandle;  // not blocking
    net::Handle slave = net::NoHandle;   // held open, in raw mode
    std::string slavePath;
};

// Opens a pseudo-terminal; when linkPath is not empty a symbolic link of
// that name points at its slave (replacing a link, never another file).
// False with error set on failure; then nothing stays open.
bool open(const std::string& linkPath, Ends& ends, std::string& error);
// Closes both ends.
void close(Ends& ends);
// Removes the link when it still points at the slave.
void removeLink(const std::string& linkPath, const std::string& slavePath);

}  // namespace gwsim::pty
