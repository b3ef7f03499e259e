// What a run leaves for its record, gathered where it happens and kept free
// of any record format: the text the program printed and the link's
// counters. The layers above build the record from it.
#pragma once

#include <cstdint>
#include <string>

namespace RunLog {

// How the link fared over the whole run.
struct LinkCounters {
    std::uint64_t exchanges = 0;      // request lines sent
    std::uint64_t timeouts = 0;       // replies that did not come in time
    std::uint64_t readAgain = 0;      // damaged identity replies asked for once more
    std::uint64_t reopens = 0;        // links opened again after a timeout closed them
    std::uint64_t purgedBytes = 0;    // stale input thrown away before a request
    std::uint64_t stray = 0;          // sound replies dropped as answering another request
    // How late the latest stray came, from the request it answered (from
    // the request it was read for when it answers none the run sent); 0
    // while there was none.
    std::uint64_t lateReplyMs = 0;
    // The slowest reply taken as an answer, from its request; meaningful
    // only when answered > 0.
    std::uint64_t slowestReplyMs = 0;
    std::uint64_t answered = 0;       // replies taken as answers
};

LinkCounters& counters();

// Printed text is kept only once this was called: a run without a record
// keeps nothing.
void keepOutput();
// Called with every piece of text the program prints, also after standard
// output failed: the record tells what the run had to say.
void printed(const std::string& text);
// Everything printed so far, line ends included.
const std::string& output();

}  // namespace RunLog
