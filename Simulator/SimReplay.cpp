// Reading a trace into the exchanges that reached the gateway, and playing
// them back one request at a time.
#include "SimReplay.h"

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

bool allDigits(std::string_view text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Takes the text up to the first blank off text; false when there is none.
bool takeWord(std::string_view& text, std::string_view& word)
{
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return false;
    word = text.substr(0, blank);
    text.remove_prefix(blank + 1);
    return true;
}

// "2026-12-17T09:30:00Z"; empty when the writer could not read the clock.
bool utcTime(std::string_view text)
{
    if (text.empty()) return true;
    static constexpr std::string_view Form = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != Form.size()) return false;
    for (std::size_t i = 0; i < Form.size(); ++i)
        if (Form[i] == 'd' ? text[i] < '0' || text[i] > '9' : text[i] != Form[i]) return false;
    return true;
}

// Only the header's exact form starts a run: "# durevu <version> <UTC time>
// pid <pid>: durevu" and the arguments. A technician's note that happens to
// start with "# durevu" is no run, nor is any other line that starts with
// "#". The arguments are taken as they stand, so that a header that quotes
// them and one of a version that did not are both read.
bool runHeader(std::string_view line, RecordedRun& run)
{
    static constexpr std::string_view Program = "durevu";
    std::string_view word;
    if (!startsWith(line, "# ")) return false;
    line.remove_prefix(2);
    if (!takeWord(line, word) || word != Program) return false;
    if (!takeWord(line, word) || word.empty()) return false;
    run.version = std::string(word);
    if (!takeWord(line, word) || !utcTime(word)) return false;
    if (!takeWord(line, word) || word != "pid") return false;
    if (!takeWord(line, word) || word.size() < 2 || word.back() != ':' || !allDigits(word.substr(0, word.size() - 1)))
        return false;
    if (line == Program) {
        run.arguments.clear();
        return true;
    }
    if (!takeWord(line, word) || word != Program) return false;
    run.arguments = std::string(line);
    return true;
}

// A line that holds nothing but blanks, or nothing at all.
bool blank(std::string_view line)
{
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// A note: "#" after any blanks, as an editor indents it.
bool note(std::string_view line)
{
    const std::size_t first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line[first] == '#';
}

// Hex digits that make a whole frame: its check byte is right, which a
// frame cut short by an even number of digits almost never is.
bool wholeFrame(std::string_view text)
{
    const std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return false;
    Bytes frame;
    return detail::parseHexText(text.substr(begin), frame) && frame.size() >= 2 &&
           detail::crc8(frame.data(), frame.size()) == 0;
}

// "<milliseconds>.<three decimals> <event>": true with the event.
bool timedEvent(std::string_view line, std::string_view& event)
{
    std::size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i == 0 || i + 5 > line.size() || line[i] != '.') return false;
    if (!allDigits(line.substr(i + 1, 3))) return false;
    if (line[i + 4] != ' ') return false;
    event = line.substr(i + 5);
    return true;
}

// "ended by signal N": true with N.
bool signalEnd(std::string_view event, int& signal)
{
    static constexpr std::string_view Marker = "ended by signal ";
    if (!startsWith(event, Marker)) return false;
    const std::string_view number = event.substr(Marker.size());
    if (!allDigits(number) || number.size() > 3) return false;
    signal = std::stoi(std::string(number));
    return true;
}

// The text behind an event's marker ("> ", "< "); a marker whose blank an
// editor stripped from the line's end stands for the empty text.
std::string behind(std::string_view event)
{
    return unescapedText(std::string(event.size() > 2 ? event.substr(2) : std::string_view()));
}

std::string quoted(const std::string& bytes) { return "\"" + escapedText(bytes) + "\""; }

std::string lineText(std::size_t number) { return "line " + std::to_string(number) + ": "; }

// The events of the trace turned into runs and exchanges, one line at a time.
class Reader {
public:
    Reader(std::vector<RecordedRun>& runs, std::vector<RecordedExchange>& exchanges)
        : runs(runs), recorded(exchanges)
    {
    }

    // False, with error, for a line that is none of those a trace holds.
    bool take(std::size_t number, std::string_view line, std::string& error)
    {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (blank(line)) return true;
        RecordedRun run;
        if (runHeader(line, run)) {
            finish();
            run.line = run.lastLine = number;
            runs.push_back(run);
            linkOpen = false;
            return true;
        }
        if (note(line)) return true;
        std::string_view event;
        if (!timedEvent(line, event)) {
            error = lineText(number) + "neither a run's header nor a timed event.";
            return false;
        }
        if (runs.empty()) {
            error = lineText(number) + "an event before the first run's header.";
            return false;
        }
        runs.back().lastLine = number;
        takeEvent(number, event);
        return true;
    }

    // Whether the line, the trace's last, is whole although its line end is
    // missing (an editor dropped it): a header, a note or a blank line, an
    // event other than a request or a reply, or a request or a reply that
    // is a whole frame. Half a request or a reply would be played as if it
    // were the recorded one.
    static bool wholeWithoutLineEnd(std::string_view line)
    {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        RecordedRun run;
        std::string_view event;
        if (blank(line) || runHeader(line, run) || note(line)) return true;
        if (!timedEvent(line, event)) return false;
        if (startsWith(event, ">")) {
            const std::string request = behind(event);
            return request == "*" || wholeFrame(request);
        }
        if (startsWith(event, "<")) return wholeFrame(behind(event));
        return true;
    }

    void finish()
    {
        if (underWay) recorded[current].lineEnd = heard && !outOfTime && !heardAfterTheEnd;
        underWay = false;
    }

private:
    void takeEvent(std::size_t number, std::string_view event)
    {
        if (startsWith(event, ">")) {
            finish();
            if (!linkOpen) return;
            recorded.push_back({number, behind(event), std::string(), false, RecordedExchange::Then::Nothing,
                                runs.size() - 1});
            current = recorded.size() - 1;
            underWay = true;
            heard = outOfTime = linkEnded = heardAfterTheEnd = false;
            return;
        }
        if (startsWith(event, "<")) {
            if (underWay) recorded[current].reply += behind(event);
            heard = true;
            heardAfterTheEnd = heardAfterTheEnd || linkEnded;
            return;
        }
        int signal = 0;
        if (signalEnd(event, signal)) {
            runs.back().signal = signal;
            runs.back().signalLine = number;
        } else if (startsWith(event, "open failed")) {
            linkOpen = false;
        } else if (startsWith(event, "open ")) {
            linkOpen = true;
        } else if (startsWith(event, "closed") || contains(event, "line lost")) {
            endLink(event);
        }
        // However the link words it, a reply that ran out of time has no
        // line end.
        if (contains(event, "timeout") || contains(event, "deadline")) outOfTime = true;
    }

    void endLink(std::string_view event)
    {
        linkOpen = false;
        linkEnded = true;
        if (!underWay) return;
        if (startsWith(event, "closed by the gateway"))
            recorded[current].then = RecordedExchange::Then::Close;
        else if (startsWith(event, "closed on receive failure"))
            recorded[current].then = RecordedExchange::Then::Reset;
    }

    std::vector<RecordedRun>& runs;
    std::vector<RecordedExchange>& recorded;
    // Whether durevu's link was open: a request written to a closed link
    // never reached the gateway and is not played.
    bool linkOpen = false;
    // The exchange the events belong to, while one is under way. Its reply
    // was a complete line when a reply came, no timeout or deadline ran out
    // in it, and the link was still there when the reply was written down:
    // an exchange that fails writes down what came only after the failure.
    bool underWay = false;
    std::size_t current = 0;
    bool heard = false;
    bool outOfTime = false;
    bool linkEnded = false;
    bool heardAfterTheEnd = false;
};

}  // namespace

std::string escapedText(const std::string& bytes)
{
    std::string text;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            text += "\\x";
            text += detail::HexDigits[byte >> 4];
            text += detail::HexDigits[byte & 0x0F];
        } else {
            text += c;
        }
    }
    return text;
}

std::string unescapedText(const std::string& text)
{
    using detail::hexValue;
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
    *this = Replay();
    Reader reader(recordedRuns, recorded);
    std::size_t number = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
        ++number;
        std::size_t end = text.find('\n', begin);
        // A trace cut off in transfer ends within a line; its last request
        // or reply would be played as half of one.
        if (end == std::string::npos) {
            end = text.size();
            if (!Reader::wholeWithoutLineEnd(std::string_view(text).substr(begin))) {
                error = lineText(number) + "the last line has no line end; the trace was cut off here.";
                return false;
            }
        }
        if (!reader.take(number, std::string_view(text).substr(begin, end - begin), error)) return false;
        begin = end + 1;
    }
    reader.finish();
    if (recordedRuns.empty()) {
        error = lineText(number + 1) + "no run's header; this is no trace of durevu.";
        return false;
    }
    return true;
}

bool Replay::selectRun(std::size_t number)
{
    if (number == 0 || number > recordedRuns.size()) return false;
    std::vector<RecordedExchange> kept;
    for (const RecordedExchange& exchange : recorded)
        if (exchange.run == number - 1) kept.push_back(exchange);
    recorded = std::move(kept);
    selected = number;
    return true;
}

std::vector<RecordedRun> Replay::runsInPlay() const
{
    if (selected == 0) return recordedRuns;
    return {recordedRuns[selected - 1]};
}

detail::Reply Replay::answer(const std::string& line)
{
    using Action = detail::Reply::Action;
    if (left) return {Action::Silence, std::string()};
    if (next == recorded.size() || line != recorded[next].request) {
        left = true;
        divergenceText = leavingText(line);
        return {Action::Silence, std::string()};
    }
    const RecordedExchange& exchange = recorded[next++];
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

// The run of the request asked last, when a signal ended it there: a request
// after that point goes where the recorded run never went.
const RecordedRun* Replay::runEndedBySignal() const
{
    std::size_t run = 0;
    if (next > 0)
        run = recorded[next - 1].run;
    else if (selected > 0)
        run = selected - 1;
    else
        return nullptr;
    const bool runGoesOn = next < recorded.size() && recorded[next].run == run;
    if (runGoesOn || recordedRuns[run].signal == 0) return nullptr;
    return &recordedRuns[run];
}

std::string Replay::leavingText(const std::string& line) const
{
    if (const RecordedRun* ended = runEndedBySignal())
        return lineText(ended->signalLine) + "the recorded run ended here by signal " + std::to_string(ended->signal) +
               ", but " + quoted(line) + " arrived.";
    if (next < recorded.size())
        return lineText(recorded[next].line) + "recorded request " + quoted(recorded[next].request) + ", arrived " +
               quoted(line) + ".";
    if (selected > 0)
        return lineText(recordedRuns[selected - 1].lastLine) + "the recorded run ends here, but " + quoted(line) +
               " arrived.";
    return lineText(recordedRuns.back().lastLine) + "the trace ends here, but " + quoted(line) + " arrived.";
}

std::string Replay::whereStopped() const
{
    if (complete()) return std::string();
    if (left) return divergenceText;
    const RecordedExchange& exchange = recorded[next];
    return lineText(exchange.line) + "recorded request " + quoted(exchange.request) + " was not asked.";
}

}  // namespace gwsim
