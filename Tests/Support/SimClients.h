// Tiny raw clients of the gateway simulator's transports, written here
// apart from durevu's links: a line out, the bytes back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace simtest {

class RawLink {
public:
    virtual ~RawLink() { if (fd >= 0) ::close(fd); }
    void send(const std::string& bytes)
    {
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Everything received until a LF (included) or until the line stays
    // quiet for the given time. closed tells when the peer hung up.
    std::string receive(int quietMillis = 1000)
    {
        std::string got;
        closed = false;
        for (int round = 0; round < 10000; ++round) {
            pollfd fds{fd, POLLIN, 0};
            if (::poll(&fds, 1, quietMillis) <= 0) break;
            char c = 0;
            ssize_t n = ::read(fd, &c, 1);
            if (n <= 0) {
                closed = true;
                break;
            }
            got.push_back(c);
            if (c == '\n') break;
        }
        return got;
    }
    std::string exchange(const std::string& request)
    {
        send(request + "\r\n");
        return receive();
    }
    int fd = -1;
    bool closed = false;
};

class TcpLink : public RawLink {
public:
    explicit TcpLink(std::uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    bool connected = false;
};

class PtyLink : public RawLink {
public:
    explicit PtyLink(const std::string& path)
    {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        termios settings{};
        if (fd >= 0 && tcgetattr(fd, &settings) == 0) {
            cfmakeraw(&settings);
            tcsetattr(fd, TCSANOW, &settings);
        }
    }
};

}  // namespace simtest
