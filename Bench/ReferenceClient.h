// The minimal reference client the benchmarks compare durevu's link with:
// a request line written whole, the reply read in blocks until LF.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace reference {

// Reads until LF from a descriptor, each wait bounded by waitMs; false on
// silence. A negative waitMs reads without a poll before each read, one
// system call fewer per piece, and waits as long as the peer is silent.
inline bool readLine(int fd, int waitMs = 3000)
{
    char buffer[512];
    for (int rounds = 0; rounds < 64; ++rounds) {
        struct pollfd p = {fd, POLLIN, 0};
        if (waitMs >= 0 && ::poll(&p, 1, waitMs) <= 0)
            return false;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        if (std::memchr(buffer, '\n', static_cast<std::size_t>(n)))
            return true;
    }
    return false;
}

// A socket connected to 127.0.0.1:port; -1 on failure.
inline int connectTcp(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// A pseudo-terminal's slave opened in raw mode; -1 on failure.
inline int openRawPty(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    struct termios settings;
    if (fd >= 0 && ::tcgetattr(fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

}  // namespace reference
