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

// One run of durevu as the trace recorded it: its header and how it ended.
struct RecordedRun {
    std::size_t line = 0;         // the trace's line of the header
    std::string version;          // the durevu version that wrote it
    std::string arguments;        // its arguments as the header shows them
    std::size_t lastLine = 0;     // the trace's line of its last event; its header's when it has none
    int signal = 0;               // the signal that ended it; 0 when it ended by itself
    std::size_t signalLine = 0;   // the trace's line of that end
};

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
    std::size_t run = 0;   // the index of its run in Replay::runs()
};

class Replay {
public:
    // Reads the text of a trace: the run headers, the timed events under
    // them, and what a person added: any other line that starts with "#",
    // after blanks or not, is a note, and a line of blanks is nothing.
    // Requests that never reached the gateway (written while the link was
    // closed) are left out; events of kinds it does not know are ignored. A
    // last line without its line end is read when it is whole: anything but
    // a request or a reply, or a request or a reply that is a whole frame
    // (a "*" request too). False, with error "line N: ...", for a line that
    // is neither a header, a note nor a timed event, a last line that was
    // cut off, or a trace without any run. Plays every run until
    // selectRun() picks one.
    bool parse(const std::string& text, std::string& error);
    // Plays the run with this number (from 1) alone. False, and nothing
    // changes, when the trace has no such run.
    bool selectRun(std::size_t number);

    const std::vector<RecordedRun>& runs() const { return recordedRuns; }
    // The runs that are played: all of them, or the one selected.
    std::vector<RecordedRun> runsInPlay() const;
    // The exchanges that are played, in order.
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
    std::string leavingText(const std::string& line) const;
    const RecordedRun* runEndedBySignal() const;

    std::vector<RecordedRun> recordedRuns;
    std::vector<RecordedExchange> recorded;
    std::size_t selected = 0;  // the run played alone, from 1; 0: every run
    std::size_t next = 0;
    bool left = false;
    std::string divergenceText;
};

// Control bytes (00h..1Fh, 7Fh) as "\xNN", as the trace writes them.
std::string escapedText(const std::string& bytes);
// The reverse: every "\xNN" (two hex digits) becomes its byte.
std::string unescapedText(const std::string& text);

}  // namespace gwsim
