// Plays back a trace that durevu wrote with DUREVU_TRACE: every request line
// that arrives is answered with the reply recorded for it, in the trace's
// order, so that the same command run against the replay meets the gateway
// the technician met. Not thread-safe: the Simulator calls answer() under
// its own lock, from its serving thread.
#pragma once

#include "SimBus.h"

#include <cstddef>
#include <string>
#include <vector>

namespace gwsim {

// One request as the trace recorded it on the wire, with what came back.
struct RecordedExchange {
    // What the gateway did with the link after the reply's bytes.
    enum class Then {
        Nothing,  // kept it open
        Close,    // closed the connection
        Reset     // the connection broke (durevu saw a receive failure)
    };
    std::size_t line = 0;  // the trace's line of the request
    std::string request;   // the request line's bytes, without CR LF
    std::string reply;     // the reply's bytes as received, without the line end
    bool lineEnd = false;  // the reply was a complete line; false: it stopped there
    Then then = Then::Nothing;
};

class Replay {
public:
    // Reads the text of a trace: the run headers ("# ...") and the timed
    // events under them. Requests that never reached the gateway (written
    // while the link was closed) are left out; events of kinds it does not
    // know are ignored. False, with error "line N: ...", for a line that is
    // neither a header nor a timed event, or a trace without any run.
    bool parse(const std::string& text, std::string& error);

    std::size_t runs() const { return runCount; }
    const std::vector<RecordedExchange>& exchanges() const { return recorded; }

    // What goes back for one arriving request line (without its line end):
    // the recorded reply when the line is the next recorded request. Any
    // other line diverges: it, and every line after it, gets no answer.
    detail::Reply answer(const std::string& line);

    // Every recorded request was asked, in order, and nothing else.
    bool complete() const { return !left && next == recorded.size(); }
    bool diverged() const { return left; }
    // Where the replay left the trace, for the user: "line N: ...".
    const std::string& divergence() const { return divergenceText; }
    // Where a replay that is not complete stopped; empty when complete.
    std::string whereStopped() const;

private:
    std::vector<RecordedExchange> recorded;
    std::size_t runCount = 0;
    std::size_t lastLine = 0;
    std::size_t next = 0;
    bool left = false;
    std::string divergenceText;
};

// Control bytes (00h..1Fh, 7Fh) as "\xNN", as the trace writes them.
std::string escapedText(const std::string& bytes);
// The reverse: every "\xNN" (two hex digits) becomes its byte.
std::string unescapedText(const std::string& text);

}  // namespace gwsim
