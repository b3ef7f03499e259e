// What the fuzz targets share: quiet standard output, a failing check that
// keeps its input, and a link that plays back the fuzzer's bytes.
#pragma once

#include "Links/IODevice.h"

#include <sstream>
#include <string>

// The program prints its diagnostics to standard output; a fuzzer that
// runs millions of inputs must not drown its own report in them.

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

// Plays back fixed bytes as the gateway's answers, then stays silent.
class ScriptedLink : public IODevice {
public:
    explicit ScriptedLink(std::string bytes) : input(std::move(bytes)) {}
    bool open(const char*) override { return true; }
    void close() override { closed = true; }
    bool isOpen() const override { return !closed; }
    std::string name() const override { return "fuzz"; }
    void writeByte(UInt08) override {}
    LinkRead readByte(UInt08& byte) override
    {
        if (closed)
            return LinkRead::ReceiveError;
        if (next >= input.size())
            return LinkRead::Silence;
        byte = static_cast<UInt08>(input[next++]);
        return LinkRead::Byte;
    }
    void purge() override {}

private:
    std::string input;
    std::size_t next = 0;
    bool closed = false;
};
