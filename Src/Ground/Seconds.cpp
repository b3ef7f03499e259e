/*
 * Converts between decimal seconds and whole milliseconds in integer arithmetic alone, so no
 * fraction is lost to floating point.
 */
#include "Ground/Seconds.h"

#include <cstdint>

namespace {

// The longest duration a setting may give: a minute.
constexpr std::chrono::milliseconds LongestSetting{60000};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text)
{
    const std::int64_t longest = LongestSetting.count();
    std::size_t at = 0;
    std::int64_t whole = 0;
    // Stopping once whole passes 60000 keeps a long row of digits from overflowing; the check
    // below then refuses it.
    while (at < text.size() && isDigit(text[at]) && whole <= longest)
        whole = whole * 10 + (text[at++] - '0');
    if (at == 0 || whole > longest / 1000)
        return std::nullopt;
    // Thousandths are what the program can wait for; finer digits must be
    // 0 so that no value is silently rounded.
    std::int64_t millis = whole * 1000;
    if (at < text.size()) {
        if (text[at++] != '.' || at == text.size())
            return std::nullopt;
        // What the next digit is worth in milliseconds: 100, 10, 1, then 0. "0.25" adds 200 and
        // 50.
        std::int64_t scale = 100;
        for (; at < text.size(); ++at) {
            if (!isDigit(text[at]))
                return std::nullopt;
            if (scale == 0 && text[at] != '0')
                return std::nullopt;
            millis += (text[at] - '0') * scale;
            scale /= 10;
        }
    }
    // The check on whole seconds lets "60.001" through; its 60001 ms are refused here.
    if (millis > longest)
        return std::nullopt;
    return std::chrono::milliseconds(millis);
}

std::string printSeconds(std::chrono::milliseconds duration)
{
    const auto millis = duration.count();
    std::string text = std::to_string(millis / 1000);
    auto fraction = millis % 1000;
    if (fraction == 0)
        return text;
    // Adding 1000 keeps the leading zeros: 50 gives "1050", then "050", and "05" once trimmed.
    std::string digits = std::to_string(1000 + fraction).substr(1);
    while (digits.back() == '0')
        digits.pop_back();
    return text + "." + digits;
}
