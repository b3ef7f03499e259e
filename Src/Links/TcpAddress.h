// The interface name of a gateway reached over TCP: "<host>:<port>".
#pragma once

#include "Ground/Outcome.h"

#include <cstdint>
#include <optional>
#include <string>

struct TcpAddress {
    // Everything before the first colon, as given: the link decides what a
    // host text may be.
    std::string host;
    // 1 .. 65535.
    std::uint16_t port = 0;
};

// Splits the name at its first colon. The port text behind it must be 1 to
// 5 decimal digits giving 1 .. 65535 and nothing else (no blank, sign or
// second colon); otherwise "durevu: Port: \"<name>\": Invalid port number."
// is printed and nothing returned. A name without a colon returns nothing
// and prints nothing: it names no TCP link at all.
std::optional<TcpAddress> parseTcpAddress(const std::string& name, RunOutcome* failure = nullptr);
