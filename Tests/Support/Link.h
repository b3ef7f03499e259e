// The two links a test runs over, for tests that run once over each.
#pragma once

#include <ostream>
#include <string>

enum class Link { Tcp, Pty };

// The link in a failure message.
inline void PrintTo(Link link, std::ostream* out)
{
    *out << (link == Link::Tcp ? "TCP" : "pseudo-terminal");
}

// The link in a test's name.
inline std::string linkName(Link link)
{
    return link == Link::Tcp ? "Tcp" : "Pty";
}
