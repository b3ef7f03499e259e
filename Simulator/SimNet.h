// The operating system under the simulator's links: a listening socket on
// the loopback interface, its connections, the pseudo-terminal's master
// where there is one, and the one wait for all of them. A file per platform
// (SimNetPosix.cpp, SimNetWin32.cpp) keeps this contract.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gwsim::net {

// A socket or a descriptor.
using Handle = std::intptr_t;
inline constexpr Handle NoHandle = -1;

// The system's reason for the last failure, as text.
std::string lastError();

// Listens on 127.0.0.1 at port (0: any free port) without blocking; the
// port it got in boundPort. NoHandle with error set on failure.
Handle listenLoopback(std::uint16_t port, std::uint16_t& boundPort, std::string& error);
// A connection that waits on the listener, set not to block; NoHandle when
// none waits.
Handle acceptConnection(Handle listener);
// Sends every small write at once (for replies paced a character at a time).
void sendWithoutDelay(Handle socket);
// The next close sends a reset instead of an orderly end.
void resetOnClose(Handle socket);
void closeSocket(Handle socket);

// What a transfer moved: a count above 0, or one of these.
inline constexpr long PeerClosed = 0;
inline constexpr long NothingNow = -1;  // would block, or a signal came between
inline constexpr long Broken = -2;      // the link failed
// One read or write of what is there; terminal: the handle is the
// pseudo-terminal's master, not a socket. A peer that has gone never ends
// the program through a signal.
long receiveSome(Handle handle, bool terminal, char* buffer, std::size_t size);
long sendSome(Handle handle, bool terminal, const char* data, std::size_t size);

struct Waited {
    Handle handle = NoHandle;
    bool wantWrite = false;
    bool readable = false;  // set by waitReady: data, an end or an error
    bool writable = false;  // set by waitReady
};
// Waits until one of the handles is ready or the time has passed (an empty
// list only waits); the count of ready handles, 0 when the time passed, -1
// when the wait failed.
int waitReady(std::vector<Waited>& handles, std::chrono::nanoseconds wait);

}  // namespace gwsim::net
