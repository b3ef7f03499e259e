// The leanest program that does what a scan does on the link: it replays
// request lines from a file, each written whole, and reads every reply until
// LF. BenchScan starts it as a process of its own, as durevu is started, so
// that the two compare with their process start included.
//
// Usage: ReplayClient <TCP port on 127.0.0.1 | pseudo-terminal path> <file of lines>
// Exit status 0 when every line was answered, 1 otherwise.
#include "ReferenceClient.h"

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

// No poll before a read: fewer system calls than any client with a timeout
// can make. A silent simulator makes it wait; BenchScan ends it then.
constexpr int WaitWithoutPoll = -1;

int main(int argc, char** argv)
{
    if (argc != 3)
        return 1;
    std::string lines;
    const int file = ::open(argv[2], O_RDONLY);
    char buffer[4096];
    for (ssize_t n = 0; file >= 0 && (n = ::read(file, buffer, sizeof buffer)) > 0;)
        lines.append(buffer, static_cast<std::size_t>(n));
    if (file < 0)
        return 1;
    ::close(file);

    const std::string link = argv[1];
    const int fd = !link.empty() && link.front() == '/' ? reference::openRawPty(link)
                                       : reference::connectTcp(static_cast<std::uint16_t>(std::atoi(argv[1])));
    if (fd < 0)
        return 1;
    std::string request;
    for (std::size_t from = 0, end; (end = lines.find('\n', from)) != std::string::npos; from = end + 1) {
        request.assign(lines, from, end - from);
        request += "\r\n";
        if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())
            || !reference::readLine(fd, WaitWithoutPoll))
            return 1;
    }
    ::close(fd);
    return 0;
}
