// The one fake of the byte link, for the tests and fuzz targets of the frame
// exchange and the bus client in this process: no timing, no descriptors.
#pragma once

#include "Links/IODevice.h"

#include <cstddef>
#include <string>
#include <utility>

// Plays back a script of bytes as the gateway's answers, then, when asked
// to, an endless run of one filler byte (count bytes of it), then silence;
// a closed link gives a receive error. A script may hold pauses (Pause):
// each is one read of silence, a request that goes unanswered. Records what
// was sent and how the link was used.
class FakeLink : public IODevice {
public:
    // Marks one read of silence in a script; never a byte of a reply line.
    static constexpr char Pause = '\x1e';

    explicit FakeLink(std::string reply = "", std::size_t endless = 0, char filler = ' ')
        : script(std::move(reply)), endlessCount(endless), endlessFiller(filler)
    {
    }

    bool open(const char*) override
    {
        closed = false;
        return true;
    }
    void close() override { closed = true; }
    bool isOpen() const override { return !closed; }
    std::string name() const override { return "fake"; }
    void writeByte(UInt08 byte) override
    {
        if (reads > 0)
            writtenAfterRead = true;
        sent.push_back(static_cast<char>(byte));
    }
    LinkRead readByte(UInt08& byte) override
    {
        ++reads;
        if (closed)
            return LinkRead::ReceiveError;
        if (position < script.size() && script[position] == Pause) {
            ++position;
            return LinkRead::Silence;
        }
        if (position < script.size()) {
            byte = static_cast<UInt08>(script[position++]);
            return LinkRead::Byte;
        }
        if (served < endlessCount) {
            ++served;
            byte = static_cast<UInt08>(endlessFiller);
            return LinkRead::Byte;
        }
        return LinkRead::Silence;
    }
    void purge() override
    {
        if (sent.empty() && reads == 0)
            purgedFirst = true;
        ++purges;
    }

    std::string sent;              // every byte written, in order
    std::size_t reads = 0;         // calls of readByte
    int purges = 0;
    bool purgedFirst = false;      // purged before anything was sent or read
    bool writtenAfterRead = false;  // a byte was written after the first read
    std::size_t served = 0;        // filler bytes given so far

private:
    std::string script;
    std::size_t position = 0;
    std::size_t endlessCount;
    char endlessFiller;
    bool closed = false;
};
