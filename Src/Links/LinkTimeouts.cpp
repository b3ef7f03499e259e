// The answer timeout: its defaults and its one setting.
#include "Links/LinkTimeouts.h"

namespace {

// The shortest answer timeout a user may set.
constexpr std::chrono::milliseconds Shortest{100};

}  // namespace

LinkTimeouts LinkTimeouts::forAnswerTimeout(std::chrono::milliseconds timeout)
{
    LinkTimeouts timeouts;
    timeouts.serialSilence = timeout;
    timeouts.tcpReply = timeout;
    return timeouts;
}

bool parseTimeoutSetting(std::string_view text, LinkTimeouts& timeouts)
{
    if (text.empty()) {
        timeouts = LinkTimeouts();
        return true;
    }
    const auto timeout = parseSeconds(text);
    if (!timeout || *timeout < Shortest)
        return false;
    timeouts = LinkTimeouts::forAnswerTimeout(*timeout);
    return true;
}

std::string printTimeoutRule()
{
    // The upper bound is parseSeconds's own: a minute.
    return "seconds from " + printSeconds(Shortest) + " to 60, with \".\" as the decimal point";
}
