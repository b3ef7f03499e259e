// The simulator's pseudo-terminal on POSIX.
#include "SimPty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace gwsim::pty {

namespace {

bool setNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Makes the link, replacing one left behind by an earlier run; anything
// else at that name is the user's and stays untouched.
bool link(const std::string& linkPath, const std::string& slavePath, std::string& error)
{
    struct stat info{};
    if (lstat(linkPath.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            error = "Cannot link the pseudo-terminal as " + linkPath + ": it exists and is no symbolic link.";
            return false;
        }
        ::unlink(linkPath.c_str());
    }
    if (::symlink(slavePath.c_str(), linkPath.c_str()) != 0) {
        error = "Cannot link the pseudo-terminal as " + linkPath + ": " + net::lastError() + ".";
        return false;
    }
    return true;
}

}  // namespace

bool open(const std::string& linkPath, Ends& ends, std::string& error)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        error = "Cannot open a pseudo-terminal: " + net::lastError() + ".";
        return false;
    }
    const char* name = nullptr;
    if (grantpt(master) != 0 || unlockpt(master) != 0 || !(name = ptsname(master)) || !setNonBlocking(master)) {
        error = "Cannot prepare the pseudo-terminal: " + net::lastError() + ".";
        ::close(master);
        return false;
    }
    std::string slavePath = name;
    // Holding the slave open keeps the master readable between clients
    // (no EIO when the last client closes); raw mode keeps the line
    // discipline from echoing requests back or translating line ends.
    int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    termios settings{};
    if (slave < 0 || tcgetattr(slave, &settings) != 0 || (cfmakeraw(&settings), tcsetattr(slave, TCSANOW, &settings)) != 0) {
        error = "Cannot set up the pseudo-terminal " + slavePath + ": " + net::lastError() + ".";
        if (slave >= 0) ::close(slave);
        ::close(master);
        return false;
    }
    if (!linkPath.empty() && !link(linkPath, slavePath, error)) {
        ::close(slave);
        ::close(master);
        return false;
    }
    ends.master = master;
    ends.slave = slave;
    ends.slavePath = slavePath;
    return true;
}

void close(Ends& ends)
{
    if (ends.master != net::NoHandle) ::close(static_cast<int>(ends.master));
    if (ends.slave != net::NoHandle) ::close(static_cast<int>(ends.slave));
    ends.master = ends.slave = net::NoHandle;
}

void removeLink(const std::string& linkPath, const std::string& slavePath)
{
    if (linkPath.empty()) return;
    // Only our own link goes: the name may have been reused meanwhile.
    char target[4096];
    ssize_t size = ::readlink(linkPath.c_str(), target, sizeof target - 1);
    if (size >= 0 && std::string(target, static_cast<std::size_t>(size)) == slavePath) ::unlink(linkPath.c_str());
}

}  // namespace gwsim::pty
