// The program prints its diagnostics to standard output; a fuzzer that
// runs millions of inputs must not drown its own report in them.
#pragma once

#include <sstream>
#include <string>

// Redirects std::cout into a buffer for the life of the object.
class CaptureCout {
public:
    CaptureCout();
    ~CaptureCout();
    CaptureCout(const CaptureCout&) = delete;
    CaptureCout& operator=(const CaptureCout&) = delete;
    std::string text() const { return buffer.str(); }

private:
    std::ostringstream buffer;
    std::streambuf* saved;
};

// Aborts with the message: the fuzzer keeps the input that caused it.
[[noreturn]] void fuzzFail(const std::string& what);
