// Windows has no pseudo-terminal that a serial-line client can open: the
// simulator serves TCP there.
#include "SimPty.h"

namespace gwsim::pty {

bool open(const std::string&, Ends&, std::string& error)
{
    error = "Cannot open a pseudo-terminal: there is none on Windows; use --tcp.";
    return false;
}

void close(Ends& ends) { ends.master = ends.slave = net::NoHandle; }

void removeLink(const std::string&, const std::string&) {}

}  // namespace gwsim::pty
