// A terminal program in a process of its own that opens a line and makes it
// exclusive (TIOCEXCL), as such programs do, until the holder ends.
#pragma once

#include "Support/Process.h"

#include <csignal>
#include <filesystem>
#include <string>

class ExclusiveHolder {
public:
    // Starts the holder and waits (bounded) until it holds the line.
    bool hold(const std::string& line)
    {
        const std::string ready = dir.file("ready");
        return holder.start({DUREVU_PYTHON, "-c",
                             "import fcntl, os, sys, termios, time\n"
                             "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                             "fcntl.ioctl(fd, termios.TIOCEXCL)\n"
                             "open(sys.argv[2], 'w').close()\n"
                             "time.sleep(60)\n",
                             line, ready})
               && awaitCondition([&] { return std::filesystem::exists(ready); });
    }
    // Ends the holder and waits for it.
    void release()
    {
        holder.signal(SIGTERM);
        holder.wait(10);
    }

private:
    TempDir dir;
    Child holder;
};
