// The answer timeout: its defaults and its one setting.
#include "Links/LinkTimeouts.h"

#include <cstdint>

namespace {

constexpr std::int64_t ShortestMillis = 100;
constexpr std::int64_t LongestMillis = 60000;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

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
    // Plain digits only: no sign, exponent, blanks or "inf" that strtod
    // would take, so that a typing error is reported instead of guessed at.
    std::size_t at = 0;
    std::int64_t whole = 0;
    while (at < text.size() && isDigit(text[at]) && whole <= LongestMillis)
        whole = whole * 10 + (text[at++] - '0');
    if (at == 0 || whole > LongestMillis / 1000)
        return false;
    // Thousandths are what the links can wait for; finer digits must be 0
    // so that no value is silently rounded.
    std::int64_t millis = whole * 1000;
    if (at < text.size()) {
        if (text[at++] != '.' || at == text.size())
            return false;
        std::int64_t scale = 100;
        for (; at < text.size(); ++at) {
            if (!isDigit(text[at]))
                return false;
            if (scale == 0 && text[at] != '0')
                return false;
            millis += (text[at] - '0') * scale;
            scale /= 10;
        }
    }
    if (millis < ShortestMillis || millis > LongestMillis)
        return false;
    timeouts = LinkTimeouts::forAnswerTimeout(std::chrono::milliseconds(millis));
    return true;
}

std::string printSeconds(std::chrono::milliseconds duration)
{
    const auto millis = duration.count();
    std::string text = std::to_string(millis / 1000);
    auto fraction = millis % 1000;
    if (fraction == 0)
        return text;
    std::string digits = std::to_string(1000 + fraction).substr(1);
    while (digits.back() == '0')
        digits.pop_back();
    return text + "." + digits;
}
