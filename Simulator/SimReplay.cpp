// Reading a trace into the exchanges that reached the gateway, and playing
// them back one request at a time.
#include "SimReplay.h"

#include <sstream>
#include <string_view>

namespace gwsim {

namespace {

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "<milliseconds>.<three decimals> <event>": true with the event.
bool timedEvent(std::string_view line, std::string_view& event)
{
    std::size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i == 0 || i + 5 > line.size() || line[i] != '.') return false;
    for (std::size_t d = i + 1; d <= i + 3; ++d)
        if (line[d] < '0' || line[d] > '9') return false;
    if (line[i + 4] != ' ') return false;
    event = line.substr(i + 5);
    return true;
}

// The text behind an event's marker ("> ", "< "); a marker whose blank an
// editor stripped from the line's end stands for the empty text.
std::string behind(std::string_view event)
{
    return unescapedText(std::string(event.size() > 2 ? event.substr(2) : std::string_view()));
}

std::string quoted(const std::string& bytes) { return "\"" + escapedText(bytes) + "\""; }

}  // namespace

std::string escapedText(const std::string& bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            text += "\\x";
            text += Digits[byte >> 4];
            text += Digits[byte & 0x0F];
        } else {
            text += c;
        }
    }
    return text;
}

std::string unescapedText(const std::string& text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hexValue(text[i + 2]) >= 0 &&
            hexValue(text[i + 3]) >= 0) {
            bytes.push_back(static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3])));
            i += 3;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

bool Replay::parse(const std::string& text, std::string& error)
{
    recorded.clear();
    runCount = 0;
    next = 0;
    left = false;
    divergenceText.clear();

    std::istringstream in(text);
    std::string line;
    std::size_t number = 0;
    // Whether durevu's link was open: a request written to a closed link
    // never reached the gateway and is not played.
    bool linkOpen = false;
    // The exchange the events belong to, while one is under way. Its reply
    // was a complete line when a reply came, no timeout or deadline ran out
    // in it, and the link was still there when the reply was written down:
    // an exchange that fails writes down what came only after the failure.
    RecordedExchange* current = nullptr;
    bool heard = false;
    bool outOfTime = false;
    bool linkEnded = false;
    bool heardAfterTheEnd = false;
    const auto finish = [&] {
        if (current) current->lineEnd = heard && !outOfTime && !heardAfterTheEnd;
        current = nullptr;
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] == '#') {
            finish();
            ++runCount;
            linkOpen = false;
            continue;
        }
        std::string_view event;
        if (!timedEvent(line, event)) {
            error = "line " + std::to_string(number) + ": neither a run's header nor a timed event.";
            return false;
        }
        if (runCount == 0) {
            error = "line " + std::to_string(number) + ": an event before the first run's header.";
            return false;
        }
        lastLine = number;
        if (startsWith(event, ">")) {
            finish();
            if (linkOpen) {
                recorded.push_back({number, behind(event), std::string(), false, RecordedExchange::Then::Nothing});
                current = &recorded.back();
                heard = outOfTime = linkEnded = heardAfterTheEnd = false;
            }
            continue;
        }
        if (startsWith(event, "<")) {
            if (current) current->reply += behind(event);
            heard = true;
            heardAfterTheEnd = heardAfterTheEnd || linkEnded;
            continue;
        }
        if (startsWith(event, "open failed")) {
            linkOpen = false;
        } else if (startsWith(event, "open ")) {
            linkOpen = true;
        } else if (startsWith(event, "closed") || contains(event, "line lost")) {
            linkOpen = false;
            linkEnded = true;
            if (current && startsWith(event, "closed by the gateway"))
                current->then = RecordedExchange::Then::Close;
            else if (current && startsWith(event, "closed on receive failure"))
                current->then = RecordedExchange::Then::Reset;
        }
        // However the link words it, a reply that ran out of time has no
        // line end.
        if (contains(event, "timeout") || contains(event, "deadline")) outOfTime = true;
    }
    finish();
    if (runCount == 0) {
        error = "line " + std::to_string(number + 1) + ": no run's header; this is no trace of durevu.";
        return false;
    }
    return true;
}

detail::Reply Replay::answer(const std::string& line)
{
    using Action = detail::Reply::Action;
    if (left) return {Action::Silence, std::string()};
    if (next == recorded.size()) {
        left = true;
        divergenceText = "line " + std::to_string(lastLine) + ": the trace ends here, but " + quoted(line) +
                         " arrived.";
        return {Action::Silence, std::string()};
    }
    const RecordedExchange& exchange = recorded[next];
    if (line != exchange.request) {
        left = true;
        divergenceText = "line " + std::to_string(exchange.line) + ": recorded request " +
                         quoted(exchange.request) + ", arrived " + quoted(line) + ".";
        return {Action::Silence, std::string()};
    }
    ++next;
    std::string text = exchange.reply + (exchange.lineEnd ? "\r\n" : "");
    switch (exchange.then) {
    case RecordedExchange::Then::Close:
        return {Action::Close, text};
    case RecordedExchange::Then::Reset:
        return {Action::Reset, text};
    case RecordedExchange::Then::Nothing:
        break;
    }
    if (text.empty()) return {Action::Silence, std::string()};
    return {Action::Partial, text};
}

std::string Replay::whereStopped() const
{
    if (complete()) return std::string();
    if (left) return divergenceText;
    const RecordedExchange& exchange = recorded[next];
    return "line " + std::to_string(exchange.line) + ": recorded request " + quoted(exchange.request) +
           " was not asked.";
}

}  // namespace gwsim
