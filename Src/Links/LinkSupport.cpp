// What the serial and the TCP link share on every platform.
#include "Links/LinkSupport.h"

#include "Ground/EscapedText.h"
#include "Ground/Ground.h"
#include "Ground/RunLog.h"
#include "Ground/Trace.h"

#include <string>

namespace LinkSupport {

RunOutcome coutPortLine(RunOutcome outcome, const std::string& name, const std::string& text)
{
    return failWith(outcome, "Port: \"" + printEscaped(name) + "\": " + text);
}

void tracePurged(std::size_t count)
{
    RunLog::counters().purgedBytes += count;
    // Nearly every exchange purges; only the purges that threw something
    // away say anything about the line.
    if (count > 0 && Trace::active())
        Trace::event("purged " + std::to_string(count) + (count == 1 ? " byte" : " bytes"));
}

}  // namespace LinkSupport
