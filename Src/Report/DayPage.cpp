// The page is written in pieces as it is made, so that a year of runs does
// not have to fit into one text before it reaches the file. The order of
// the page is the order of a technician's questions: did anything go
// wrong, how much was done, was a line bad, and then the details.
#include "Report/DayPage.h"

#include "Ground/Ground.h"
#include "Ground/Outcome.h"
#include "Report/DayFile.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <set>

namespace {

// The page's lists are bounded, so that a year of runs is still a page: the
// newest of each kind are listed and the rest counted; the table (.csv)
// holds every run. What a browser pays to open the page grows with its
// elements even where it lays none of them out, so every kind of flag,
// devices as well as runs, keeps its newest 25, and fifty devices get a
// table of their own. The long tables below the first screen (what each
// device holds, the devices' own) are laid out only when they come into
// view (content-visibility, on screen alone: a print lays out everything
// anyway); until then each is as high as its rows.
constexpr std::size_t MaxFlagged = 25;
// The update table keeps this many of its newest rows; writeUpdates counts the older ones in a row
// at the top.
constexpr std::size_t MaxListed = 100;
// writeHoldings adds one to this when it estimates the table's height, for the row that counts the
// rest.
constexpr std::size_t MaxHoldings = 1000;
constexpr std::size_t MaxDevices = 50;
// Each of the listed devices shows its newest runs up to this number, so with MaxDevices the
// device section stays within 500 run rows.
constexpr std::size_t MaxDeviceRuns = 10;
constexpr std::size_t MaxOtherRuns = 20;
// Caps only the notes kept by name in leftOut; linesLeftOut and fieldsLeftOut go on counting past
// it.
constexpr std::size_t MaxLeftOut = 20;

// Makes text fit to stand in element content and in quoted attributes, as data-outcome in
// writeOutcomes needs. Each character is looked at once, so the ampersand of a replacement is not
// escaped again. Bytes of multi-byte UTF-8 characters fall through to the default and stay as they
// are. Text that has been through here must not go through a second time.
std::string escaped(const std::string& text)
{
    std::string html;
    html.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
        case '&':
            html += "&amp;";
            break;
        case '<':
            html += "&lt;";
            break;
        case '>':
            html += "&gt;";
            break;
        case '"':
            html += "&quot;";
            break;
        case '\'':
            html += "&#39;";
            break;
        default:
            html += c;
        }
    }
    return html;
}

// Cuts by position, so it depends on the fixed layout of printLocalTime: the date in characters 0
// to 9, the T at 10, the time of day in 11 to 18, then the milliseconds. writeHeader in turn takes
// the first ten characters of the result as the day.
std::string shown(long long utcMs, int offset)
{
    // "2026-12-17T17:34:11.185+01:00" shown as "2026-12-17 17:34:11"
    std::string time = printLocalTime(utcMs, offset);
    return time.substr(0, 10) + " " + time.substr(11, 8);
}

// The offset begins at character 23, behind ten of date, the T, eight of time and four of
// milliseconds: "+01:00" in the example above. A change to the number of decimals in
// printLocalTime would have to be followed here.
std::string offsetText(long long utcMs, int offset)
{
    return printLocalTime(utcMs, offset).substr(23);
}

// "2026-12-17 17:34:11 +01:00": a time in the offset it was recorded in;
// "?" behind one that was not recorded and is shown in this machine's.
std::string shownWithOffset(long long utcMs, int offset, bool recorded)
{
    return shown(utcMs, offset) + " " + offsetText(utcMs, offset) + (recorded ? "" : "?");
}

// Groups the digits with commas. The sign is taken off first and put back at the end, so that it
// is not counted as a digit and -123 does not become "-,123".
std::string thousands(long long value)
{
    std::string digits = std::to_string(value < 0 ? -value : value);
    // Walks from the right, so that an inserted comma does not move the places still to come.
    // 1234567 has seven digits: a comma goes in at 4, then at 1, giving 1,234,567. With three
    // digits or fewer the loop does not start.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return (value < 0 ? "-" : "") + digits;
}

// A word that outcomeOfWord does not know counts as not good, so an outcome of an unknown kind
// shows up as trouble instead of passing for a success.
bool isGood(const std::string& outcome)
{
    const std::optional<RunOutcome> named = outcomeOfWord(outcome);
    return named && isSuccess(*named);
}

// Separates what was refused or canceled from what failed; collectFlags asks this before it looks
// at the status. An unknown word gives an empty optional, which equals neither value, so the
// comparison needs no check of its own.
bool isRefusal(const std::string& outcome)
{
    const std::optional<RunOutcome> named = outcomeOfWord(outcome);
    return named == RunOutcome::Refused || named == RunOutcome::Canceled;
}

// Picks the style class of a tile or pill. The three names returned here must exist in Style, both
// for .tile and for .pill.
const char* outcomeClass(const std::string& outcome)
{
    if (isGood(outcome))
        return "good";
    if (isRefusal(outcome) || outcomeOfWord(outcome) == RunOutcome::Interrupted)
        return "warn";
    // Everything left is bad, including a word outcomeOfWord does not know.
    return "bad";
}

// The style sheet is written into the page's head, so the page needs no second file. Its class
// names are used by the write methods below and have to change together with them. The column
// widths of table.runs add up to 100 % over the seven columns that writeDevices declares. The text
// must not contain a closing parenthesis followed directly by a double quote, which would end the
// raw string.
const char* const Style = R"(
@page { size: A4; margin: 14mm 12mm; }
* { box-sizing: border-box; }
body { font: 10.5pt/1.4 "DejaVu Sans", "Segoe UI", Arial, sans-serif; color: #1d2430; margin: 0 auto;
  max-width: 190mm; padding: 16px; background: #fff; }
h1 { font-size: 17pt; margin: 0 0 2px; }
h2 { font-size: 12.5pt; margin: 22px 0 8px; padding-bottom: 3px; border-bottom: 2px solid #d5dbe4;
  break-after: avoid; }
h3 { font-size: 10.5pt; margin: 14px 0 4px; break-after: avoid; }
p.meta { margin: 0; color: #5a6473; }
code, .mono { font-family: "DejaVu Sans Mono", Consolas, monospace; font-size: 9pt; }
table { border-collapse: collapse; width: 100%; font-size: 9pt; margin: 2px 0 6px; }
th { text-align: left; font-weight: 600; color: #5a6473; border-bottom: 1px solid #c3cad5; padding: 3px 5px; }
td { padding: 3px 5px; border-bottom: 1px solid #e8ecf1; vertical-align: top; overflow-wrap: break-word; }
td.mono, td .mono { overflow-wrap: anywhere; }
td.time { white-space: nowrap; width: 1%; }
table.runs { table-layout: fixed; }
table.runs col.time { width: 19%; } table.runs col.cmd { width: 11%; } table.runs col.out { width: 13%; }
table.runs col.who { width: 10%; } table.runs col.plate { width: 23%; } table.runs col.fw { width: 18%; }
table.runs col.s { width: 6%; }
tr.more td { color: #5a6473; font-style: italic; }
td.mono, td .mono { font-size: 8.3pt; }
.label { font-weight: normal; color: #3b4452; }
tr { break-inside: avoid; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
.attention { border: 2px solid #c62828; border-radius: 6px; padding: 4px 12px 8px; background: #fff6f5; }
.attention h2 { color: #b71c1c; border-bottom-color: #f1c4c0; margin-top: 6px; }
.calm { border: 2px solid #2e7d32; border-radius: 6px; padding: 8px 12px; background: #f3faf3; }
.calm h2 { color: #1b5e20; border: 0; margin: 0 0 4px; }
.attention h3 { color: #8e1c1c; }
.tiles { display: flex; flex-wrap: wrap; gap: 6px; }
.tile { border-radius: 5px; padding: 5px 10px; min-width: 92px; border: 1px solid; break-inside: avoid; }
.tile b { display: block; font-size: 15pt; line-height: 1.2; }
.tile span { font-size: 8.5pt; }
.good { color: #1b5e20; } .warn { color: #8a5300; } .bad { color: #b71c1c; }
.tile.good { background: #eef8ee; border-color: #a5d6a7; }
.tile.warn { background: #fff7e6; border-color: #ffcc80; }
.tile.bad { background: #fdeeee; border-color: #ef9a9a; }
.tile.yield { background: #eef3fb; border-color: #9fb8e0; color: #17375e; }
.pill { white-space: nowrap; display: inline-block; padding: 0 6px; border-radius: 9px; font-size: 8.5pt; font-weight: 600; }
.pill.good { background: #e3f2e3; } .pill.warn { background: #fff0d4; } .pill.bad { background: #fde2e2; }
.charts { display: flex; flex-wrap: wrap; gap: 10px; }
figure { margin: 0; border: 1px solid #d5dbe4; border-radius: 5px; padding: 6px 8px; break-inside: avoid; }
figcaption { font-weight: 600; font-size: 9.5pt; margin-bottom: 2px; }
.device { break-inside: avoid-page; }
@media screen { .held, .device { content-visibility: auto; } }
.arrow { color: #7a8494; }
span.who { color: #5a6270; font-size: .85em; }
.changed { font-weight: 600; }
footer { margin-top: 24px; color: #5a6473; font-size: 8.5pt; border-top: 1px solid #d5dbe4; padding-top: 6px; }
@media print {
  body { padding: 0; max-width: none; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  .device, figure, .tile { break-inside: avoid; }
}
)";

// One row of the link chart: a figure, its value and the bar's share.
struct Bar {
    // Goes into the SVG without escaping, so it has to be a literal free of markup; value is
    // escaped by chartOf.
    const char* label;
    std::string value;
    // The caller keeps this within the range; chartOf does not cut a share above 1, which would
    // run over the value beside the bar.
    double share;    // 0 .. 1 of the bar's full length
    // Decides the colour before quiet does, and makes the value red and bold as well.
    bool alarming;
    bool quiet = false;  // shown for what it is, no trouble
};

// Draws one row per bar as inline SVG: the label, a grey track of full length, the coloured bar
// over it and the value to the right. No script or outside picture is involved, so the chart
// prints with the page.
std::string chartOf(const std::vector<Bar>& bars)
{
    // All in SVG units: 92 + 140 + 80 make a width of 312, and six bars a height of 6 * 19 + 4 =
    // 118. ValueWidth has to hold the longest value, because the text is neither wrapped nor
    // shortened.
    constexpr int LabelWidth = 92, BarWidth = 140, ValueWidth = 80, Row = 19;
    const int width = LabelWidth + BarWidth + ValueWidth;
    const int height = static_cast<int>(bars.size()) * Row + 4;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\""
                      + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " "
                      + std::to_string(height) + "\" role=\"img\" font-family=\"DejaVu Sans, Arial, sans-serif\" "
                      "font-size=\"11\">";
    int y = 2;
    for (const Bar& bar : bars) {
        // Rounds to whole units but gives a share above zero at least 2, so that a rare trouble
        // can still be seen: 0.001 of 140 would round to 0 and is drawn as 2, while 0.5 gives 70.
        // A share of zero gets no bar.
        const int length = bar.share > 0 ? std::max(2, static_cast<int>(bar.share * BarWidth + 0.5)) : 0;
        const char* colour = bar.alarming ? "#d32f2f" : bar.quiet ? "#a7b0bd" : "#5b7db1";
        svg += "<text x=\"0\" y=\"" + std::to_string(y + 13) + "\" fill=\"#3b4452\">" + bar.label + "</text>";
        // The track comes before the bar because SVG paints later elements over earlier ones.
        svg += "<rect x=\"" + std::to_string(LabelWidth) + "\" y=\"" + std::to_string(y + 3) + "\" width=\""
               + std::to_string(BarWidth) + "\" height=\"12\" fill=\"#eef1f5\"/>";
        if (length > 0)
            svg += "<rect x=\"" + std::to_string(LabelWidth) + "\" y=\"" + std::to_string(y + 3) + "\" width=\""
                   + std::to_string(length) + "\" height=\"12\" fill=\"" + colour + "\"/>";
        svg += "<text x=\"" + std::to_string(LabelWidth + BarWidth + 6) + "\" y=\"" + std::to_string(y + 13)
               + "\" fill=\"" + (bar.alarming ? "#b71c1c" : "#1d2430") + "\"" + (bar.alarming ? " font-weight=\"bold\"" : "")
               + ">" + escaped(bar.value) + "</text>";
        y += Row;
    }
    return svg + "</svg>";
}

}  // namespace

// The page's text, written to the output in pieces as it grows.
class PageWriter {
public:
    // Holds a reference, so the output must outlive the writer. Nothing is written on destruction:
    // whoever makes a PageWriter has to call flush at the end, or the last piece is lost.
    explicit PageWriter(DayOutput& out) : out(out) {}
    // Takes strings only, so numbers are turned into text by the caller. It writes the text as it
    // is; whatever came from a record has to pass through escaped or multiline first.
    PageWriter& operator<<(const std::string& text)
    {
        piece += text;
        // Checked after the text was added, so a piece may go over 65536 bytes by the length of
        // the last text. The result of flush is not needed here because ok remembers a failure.
        if (piece.size() > (1 << 16))
            flush();
        return *this;
    }
    bool flush()
    {
        // The earlier state is kept in the result, so one failed write makes this and every later
        // flush return false, even if a later write were to succeed.
        ok = out.write(piece) && ok;
        piece.clear();
        return ok;
    }

private:
    DayOutput& out;
    std::string piece;
    bool ok = true;
};

namespace {

// For sizes of containers, which are unsigned, while thousands takes a signed value.
std::string counted(std::size_t value)
{
    return thousands(static_cast<long long>(value));
}

// Only exactly one takes the singular: "0 runs", "1 run", "1,234 runs". Both words go into the
// page unescaped.
std::string plural(std::size_t value, const char* one, const char* many)
{
    return counted(value) + " " + (value == 1 ? one : many);
}

// Escapes first and puts in the break tags afterwards; the other way round the tags themselves
// would be escaped and shown as text. The result is finished HTML.
std::string multiline(const std::string& text)
{
    std::string html = escaped(text);
    // The search may go on from the place just replaced, since the tag put there holds no line
    // feed.
    for (std::size_t at = html.find('\n'); at != std::string::npos; at = html.find('\n', at))
        html.replace(at, 1, "<br>");
    return html;
}

// The text a write put into a device's label location: its bytes up to the
// first zero.
std::string labelWritten(const DayRun& run)
{
    std::string label;
    // Two hex digits make one byte, so "414200FF" gives "AB" and stops at the 00. The condition k
    // + 1 < size keeps both digits of a pair inside the text.
    for (std::size_t k = 0; k + 1 < run.data.size(); k += 2) {
        // stoi throws on text that is no number, so fillTexts lets only data through that isHex
        // accepts.
        const int value = std::stoi(run.data.substr(k, 2), nullptr, 16);
        if (value == 0)
            break;
        label.push_back(static_cast<char>(value));
    }
    return label;
}

// Empty text passes, since it has an even length and no wrong character. A write of no data to the
// label location therefore counts as an empty label.
bool isHex(const std::string& text)
{
    return text.size() % 2 == 0 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// A row that counts the rest of a bounded list.
// The parts that are set, as one text.
std::string joined(std::initializer_list<const std::string*> parts)
{
    // A separator is put only between parts that are not empty: an empty operator, station S1 and
    // job J7 give "S1 · J7". When all parts are empty the result is empty, and keep turns that
    // into 0, which tagOf shows as nothing. The parts come as pointers so that building the list
    // copies no strings.
    std::string text;
    for (const std::string* part : parts)
        if (!part->empty())
            text += (text.empty() ? "" : " · ") + *part;
    return text;
}

// Every success but ok, which upload never ends with.
bool isGoodUpload(const std::string& outcome)
{
    return isGood(outcome) && outcomeOfWord(outcome) != RunOutcome::Ok;
}

// An upload whose firmware went into the device (up-to-date wrote none).
bool wroteFirmware(const std::string& outcome)
{
    const std::optional<RunOutcome> named = outcomeOfWord(outcome);
    return named == RunOutcome::Programmed || named == RunOutcome::Forced;
}

// An upload that read the device's plate after writing (or after finding
// it held another firmware than the file's).
bool askedAfterwards(const std::string& outcome)
{
    return wroteFirmware(outcome) || outcomeOfWord(outcome) == RunOutcome::WrongFirmware;
}

// Tells three cases apart: a plate that was read gives its text, a null gives "no answer" where
// the caller says the device was asked, and anything else gives the empty text. The last becomes
// id 0 in keep, which the row writers take as nothing to show.
std::string plateText(const DayPlateField& field, bool nullMeansSilent)
{
    return field.state == DayPlateField::State::Present                   ? field.plate.text()
           : field.state == DayPlateField::State::Null && nullMeansSilent ? std::string("no answer")
                                                                          : std::string();
}

// The number of columns must be that of the table it is put into, so it changes whenever a column
// is added there. The closing words are written unescaped and are meant to be literals.
std::string moreRow(int columns, std::size_t more, const char* where)
{
    return "<tr class=\"more\"><td colspan=\"" + std::to_string(columns) + "\">and " + counted(more) + " more, "
           + where + "</td></tr>\n";
}

}  // namespace

// Stores each different text once and hands out its index, so that entries carry small numbers
// instead of strings. Equal texts get equal ids, which lets the page compare plates by id alone.
// Id 0 stands for the empty text and is tested throughout as "nothing recorded".
DayPage::Id DayPage::keep(const std::string& value)
{
    if (value.empty())
        return 0;
    // The size is read before the text is pushed, so the id is the index the text is about to get.
    // ids and texts have to grow together; a text pushed elsewhere without its id would shift
    // nothing but could then be stored twice. Place 0 must be taken before the first call, or a
    // real text would get the id of the empty one.
    const auto [at, added] = ids.try_emplace(value, static_cast<Id>(texts.size()));
    if (added)
        texts.push_back(value);
    return at->second;
}

void DayPage::addFile(const std::string& name, std::size_t lines, std::size_t skipped)
{
    // The empty last member tells writeFooter that this file was read itself and has a line count
    // to show.
    files.push_back({name, lines, skipped, {}});
}

// Records a second name of a file already read, for the footer alone. Its lines are not counted
// again, so both figures are 0.
void DayPage::addSameFile(const std::string& name, const std::string& firstName)
{
    files.push_back({name, 0, 0, firstName});
}

void DayPage::addSkipped(const std::string& file, std::size_t line)
{
    // The notes kept are the first ones met, while the count below goes on for the others.
    // writeLeftOut gets the number of unnamed ones from the difference.
    if (leftOut.size() < MaxLeftOut)
        leftOut.push_back({file, line, {}});
    ++linesLeftOut;
}

// Unlike addSkipped, the line itself was read and its run counts; only the field is missing. A
// field name that is not empty is what tells the two kinds apart in leftOut.
void DayPage::addSkippedField(const std::string& file, std::size_t line, const std::string& field)
{
    if (leftOut.size() < MaxLeftOut)
        leftOut.push_back({file, line, field});
    ++fieldsLeftOut;
}

bool DayPage::Flags::any() const
{
    // Lines and fields left out are not part of this, so writeAttention asks for them separately.
    return !failures.empty() || !refusals.empty() || !mismatches.empty() || !repeated.empty() || !inLoader.empty();
}

// The texts of the run that the page shows.
void DayPage::fillTexts(Entry& entry, const DayRun& run)
{
    // From here on the entry holds ids from keep, and the run's own strings are no longer needed
    // once add returns. Fields the record left empty become 0.
    entry.command = keep(run.command);
    entry.outcome = keep(run.outcome);
    entry.host = keep(run.host);
    entry.operatorName = keep(run.operatorName);
    entry.file = keep(run.file);
    entry.typeCode = keep(run.typeCode);
    // Twelve digits are enough to recognise a firmware by eye; the page puts an ellipsis behind
    // them. A shorter or empty text is taken whole.
    entry.sha = keep(run.sha256.substr(0, 12));
    entry.seconds = keep(run.seconds);
    entry.interface = keep(run.interface);
    entry.address = keep(run.address);
    entry.where = keep(joined({&run.station, &run.job}));
    // The message lines are joined with line feeds, which multiline later turns into breaks in the
    // table of failed runs.
    std::string message;
    for (const std::string& line : run.message)
        message += (message.empty() ? "" : "\n") + line;
    // An interrupted run's last line is the progress line the signal cut
    // short: the signal says what ended it.
    if (!run.signal.empty() && !run.succeeded())
        message += (message.empty() ? "" : "\n") + std::string("Ended by ") + run.signal + ".";
    entry.message = keep(message);
    // A plate after that is null means no answer only where the device was
    // asked: records before the run record's second version wrote null also
    // when an upload never got so far.
    const bool asked = askedAfterwards(run.outcome);
    // A null before always reads as "no answer", whereas a null after depends on asked.
    entry.before = keep(plateText(run.before, true));
    entry.after = keep(plateText(run.after, asked));
    // The plate read by the run stands in only when after gave no text. A "no answer" is a text
    // too, so it is not replaced here.
    if (run.plateRead && entry.after == 0)
        entry.after = keep(run.plateRead->text());
    // Holds real plates only, never "no answer", because writeHoldings takes the last id that is
    // not 0 as what the device holds. A plate seen after an upload goes before one read otherwise.
    if (run.after.state == DayPlateField::State::Present)
        entry.plateNow = keep(run.after.plate.text());
    else if (run.plateRead)
        entry.plateNow = keep(run.plateRead->text());
    // The label each device showed or was given; the latest counts.
    auto noteLabel = [&](const std::string& address, const std::string& label) {
        // Labels are kept per interface and address, as the same address on two interfaces means
        // two devices. An id of 0 marks an entry just made.
        auto& [when, id] = labels[{run.interface, address}];
        // Runs may be added out of time order, so the times are compared: an older record read
        // later does not replace a newer label. Of two with the same time, the one added later
        // wins.
        if (id == 0 || run.utcMs >= when) {
            when = run.utcMs;
            // An empty label is stored as one space. As id 0 it would look like no label at all,
            // and an older record read later could bring back a label that has since been cleared.
            // The writers test for this space and show nothing.
            id = keep(label.empty() ? std::string(" ") : label);
        }
    };
    for (const auto& [address, label] : run.labels)
        noteLabel(address, label);
    // A successful write to the label location tells the new label without the device being read
    // again. isHex has to come before labelWritten, which would throw on other characters.
    if (run.command == "write" && run.succeeded() && run.location == "FFFF00" && isHex(run.data))
        noteLabel(run.address, labelWritten(run));
}

// Where the run left the device, as far as the record tells.
void DayPage::fillPlaces(Entry& entry, const DayRun& run)
{
    const bool upload = run.command == "upload";
    // True only when firmware was written, so an upload that found the device up to date does not
    // count towards "programmed more than once".
    entry.programmed = upload && wroteFirmware(run.outcome);
    // Without the file's type code there is nothing to compare with. A plate that was read is
    // wrong if its code differs or if the device still answers from its program loader. A null is
    // wrong only after firmware was written; an absent plate proves nothing and leaves the flag
    // alone.
    if (upload && !run.typeCode.empty()) {
        if (run.after.state == DayPlateField::State::Present)
            entry.afterMismatch = run.after.plate.typeCode() != run.typeCode || run.after.plate.programLoader;
        else if (run.after.state == DayPlateField::State::Null)
            entry.afterMismatch = entry.programmed;
    }
    // The sources are tried from the most direct to the least: the recorded left_in, the success
    // of a command that moves the device, then the plates. Only the first that applies counts. If
    // none does, both flags stay unset and collectFlags keeps what earlier runs said about the
    // device.
    if (run.leftIn == "program-loader")
        entry.toLoader = true;
    else if (run.command == "programloader" && run.succeeded() && !run.utcOffsetMinutes)
        entry.toLoader = true;  // a record from before left_in: the command's success says it
    else if (run.command == "application" && run.succeeded())
        entry.toApplication = true;
    else if (run.after.state == DayPlateField::State::Present) {
        // A plate settles the question either way, so one of the two flags becomes true and the
        // other false.
        entry.toLoader = run.after.plate.programLoader;
        entry.toApplication = !run.after.plate.programLoader;
    } else if (run.plateRead) {
        entry.toLoader = run.plateRead->programLoader;
        entry.toApplication = !run.plateRead->programLoader;
    }
}

// The sums: outcomes, uploads, hosts, links and the period.
void DayPage::count(const DayRun& run, const Entry& entry)
{
    // Counts runs by their outcome word as recorded. An update run adds one here, while the
    // devices it reached add to uploads in addUpdateDevice, so the tiles and the yield need not
    // add up to the same number.
    ++outcomes[run.outcome];
    if (run.command == "upload") {
        ++uploads;
        if (isGoodUpload(run.outcome))
            ++uploadsGood;
    }
    if (!run.host.empty())
        ++hosts[run.host];
    // A run without link figures or without an interface is left out of the links altogether, so
    // link.runs can be smaller than the number of runs on the page.
    if (run.link.present && !run.interface.empty()) {
        Link& link = links[run.interface];
        const DayLink& figures = run.link;
        ++link.runs;
        link.exchanges += figures.exchanges.value_or(0);
        // A scan asks addresses where no device may be: their silence (and
        // the reopen of a TCP link after each) is what a scan finds, not
        // trouble on the line.
        if (run.command == "scan")
            link.silent += figures.timeouts.value_or(0);
        else {
            link.timeouts += figures.timeouts.value_or(0);
            link.reopens += figures.reopens.value_or(0);
        }
        link.readAgain += figures.readAgain.value_or(0);
        link.stray += figures.stray.value_or(0);
        // Changed only when the run recorded a figure; writeLinks shows a value below zero as not
        // recorded.
        if (figures.slowestReplyMs)
            link.slowestMs = std::max(link.slowestMs, *figures.slowestReplyMs);
    }
    // The first run sets both ends whatever their earlier values. Each end keeps its own offset,
    // because the runs may come from places or seasons with different ones.
    if (runs == 0 || run.utcMs < first) {
        first = run.utcMs;
        firstOffset = entry.offset;
    }
    if (runs == 0 || run.utcMs >= last) {
        last = run.utcMs;
        lastOffset = entry.offset;
    }
    // Has to come after both tests above, which recognise the first run by a count of zero.
    ++runs;
}

// Takes one run into the sums and the lists. The record is reduced to an Entry, and the rest of
// the page works from that. Runs may come in any order, since writeTo sorts the lists before
// anything is written.
void DayPage::add(const DayRun& run)
{
    Entry entry;
    entry.utcMs = run.utcMs;
    entry.offset = offsetOf(run);
    entry.offsetRecorded = run.utcOffsetMinutes.has_value();
    offsetMissing = offsetMissing || !entry.offsetRecorded;
    // -1 stands for a status that was not recorded; collectFlags then judges by the outcome word.
    entry.status = run.status ? static_cast<std::int32_t>(*run.status) : -1;
    fillTexts(entry, run);
    fillPlaces(entry, run);
    count(run, entry);
    // An update run is entered twice over: its devices get entries of their own, and the run
    // itself goes into one of the lists below like any other.
    if (run.update.present)
        addUpdate(run, entry);
    // Without an address the run belongs to no device, so it is kept for the section of its own
    // and plays no part in holdings, repeats or the program loader check.
    if (run.address.empty())
        others.push_back(entry);
    else
        devices[{run.interface, run.address}].push_back(entry);
}

void DayPage::addUpdate(const DayRun& run, const Entry& runEntry)
{
    UpdateBlock block;
    block.utcMs = runEntry.utcMs;
    block.offset = runEntry.offset;
    block.offsetRecorded = runEntry.offsetRecorded;
    block.interface = runEntry.interface;
    block.outcome = runEntry.outcome;
    // Shown under the interface in the update table, which has no host column.
    block.who = keep(joined({&run.operatorName, &run.station, &run.job}));
    block.go = run.update.go;
    block.planned = run.update.planned;
    block.updated = run.update.updated;
    block.failed = run.update.failed;
    block.notAttempted = run.update.notAttempted;
    updateRuns.push_back(std::move(block));
    // Each device an update reached counts as an upload of its own.
    for (const DayUpdateDevice& device : run.update.devices)
        if (device.outcome != "not-attempted")
            addUpdateDevice(run, device, runEntry);
}

void DayPage::addUpdateDevice(const DayRun& run, const DayUpdateDevice& device, const Entry& runEntry)
{
    // Starts from the run's entry, so time, offset, command, host, operator, interface and station
    // or job are those of the update. What belongs to the single device is overwritten below. A
    // new field in Entry needs a decision here, or the device silently inherits the run's value.
    Entry entry = runEntry;
    const bool good = isGoodUpload(device.outcome);
    // The status is made from the device's own outcome, because the run's status covers the whole
    // update. With it a device that went well is not listed as failed when another one failed.
    entry.status = good ? 0 : 1;
    entry.outcome = keep(device.outcome);
    entry.address = keep(device.address);
    entry.file = keep(device.file);
    entry.typeCode = keep(device.typeCode);
    entry.sha = keep(device.sha256.substr(0, 12));
    // The seconds and the message of the run belong to the update as a whole, so they are emptied
    // rather than repeated for each device.
    entry.seconds = 0;
    entry.message = 0;
    // An update never forces an upload.
    const bool asked = askedAfterwards(device.outcome);
    entry.before = keep(plateText(device.before, true));
    entry.after = keep(plateText(device.after, asked));
    const bool afterShown = device.after.state == DayPlateField::State::Present;
    entry.plateNow = afterShown ? keep(device.after.plate.text()) : 0;
    entry.programmed = wroteFirmware(device.outcome);
    // Reset explicitly, since the copied entry brings the run's own value along.
    entry.afterMismatch = false;
    if (!device.typeCode.empty()) {
        if (afterShown)
            entry.afterMismatch = device.after.plate.typeCode() != device.typeCode || device.after.plate.programLoader;
        else if (device.after.state == DayPlateField::State::Null)
            entry.afterMismatch = entry.programmed;
    }
    // Either source is enough to say the device is in its loader. That it runs its application is
    // claimed only when a plate was read and shows it; otherwise both stay false and earlier
    // knowledge about the device holds.
    entry.toLoader = device.leftIn == "program-loader" || (afterShown && device.after.plate.programLoader);
    entry.toApplication = !entry.toLoader && afterShown;
    ++uploads;
    if (good)
        ++uploadsGood;
    devices[{run.interface, device.address}].push_back(entry);
}

// Finds what the first section lists. The result points into others and devices, so no run may be
// added and nothing sorted while it is in use. It also relies on each device's entries being in
// time order, which writeTo sees to first.
DayPage::Flags DayPage::collectFlags() const
{
    Flags flags;
    auto collect = [&](const Entry& entry, const DeviceKey* device) {
        const std::string& outcome = text(entry.outcome);
        // Refusals are taken out before the status is looked at, so that a refused run with a
        // status other than 0 is not listed as a failure too.
        if (isRefusal(outcome))
            flags.refusals.push_back({&entry, device});
        else if (entry.status != 0 && !(entry.status < 0 && isGood(outcome)))
            flags.failures.push_back({&entry, device});
        // Apart from the choice above, so a run can stand both among the failures and among the
        // mismatches.
        if (entry.afterMismatch)
            flags.mismatches.push_back({&entry, device});
    };
    for (const Entry& entry : others)
        collect(entry, nullptr);
    for (const auto& [key, entries] : devices) {
        std::vector<const Entry*> programmed;
        // Follows the device through its runs: one that leaves it in the loader sets this, one
        // that shows the application clears it, and one that tells neither changes nothing. Loader
        // at 9:00, application at 9:05 ends with nothing to report; loader at 9:10 followed by a
        // run that tells nothing is reported with 9:10.
        const Entry* loaderRun = nullptr;
        for (const Entry& entry : entries) {
            collect(entry, &key);
            if (entry.programmed)
                programmed.push_back(&entry);
            if (entry.toLoader)
                loaderRun = &entry;
            else if (entry.toApplication)
                loaderRun = nullptr;
        }
        if (programmed.size() > 1)
            flags.repeated.push_back({&key, programmed});
        if (loaderRun != nullptr)
            flags.inLoader.push_back({&key, loaderRun});
    }
    // The newest first: a bounded list keeps what happened last.
    auto newestFirst = [](const Flagged& a, const Flagged& b) { return a.entry->utcMs > b.entry->utcMs; };
    // The lists were filled with the runs without a device first and then device by device, so
    // they are not in time order yet.
    for (std::vector<Flagged>* list : {&flags.failures, &flags.refusals, &flags.mismatches})
        std::stable_sort(list->begin(), list->end(), newestFirst);
    // The last upload of each device decides its place. It is at the back because the device's
    // entries were in time order, and the list holds at least two.
    std::stable_sort(flags.repeated.begin(), flags.repeated.end(), [](const auto& a, const auto& b) {
        return a.second.back()->utcMs > b.second.back()->utcMs;
    });
    std::stable_sort(flags.inLoader.begin(), flags.inLoader.end(),
                     [](const auto& a, const auto& b) { return a.second->utcMs > b.second->utcMs; });
    return flags;
}

// The interface comes from the device's key, or from the entry for a run without a device. The
// result is finished HTML and must not be escaped again.
std::string DayPage::deviceCell(const DeviceKey* device, const Entry& entry) const
{
    const std::string& interface = device ? device->first : text(entry.interface);
    std::string cell = device == nullptr ? std::string("<span class=\"arrow\">no device</span>")
                                         : "<b>" + escaped(device->second) + "</b>";
    if (!interface.empty())
        cell += " <span class=\"mono\">" + escaped(interface) + "</span>";
    return cell;
}

// The host that ran it and, where recorded, the operator.
std::string DayPage::whoCell(const Entry& entry) const
{
    std::string cell = escaped(text(entry.host));
    if (entry.operatorName != 0)
        cell += "<br><span class=\"arrow\">" + escaped(text(entry.operatorName)) + "</span>";
    return cell;
}

// A small second line under a cell, such as station and job. Id 0 gives nothing, so callers can
// append it without a test.
std::string DayPage::tagOf(Id tag) const
{
    if (tag == 0)
        return std::string();
    return "<br><span class=\"who\">" + escaped(text(tag)) + "</span>";
}

bool DayPage::writeTo(DayOutput& out)
{
    // Time order is needed by what follows: collectFlags takes a device's last state from its last
    // entry, writeHoldings the last plate, and the bounded lists keep the end. The sorts are
    // stable, so runs of the same millisecond stay in the order they were added.
    auto byTime = [](const Entry& a, const Entry& b) { return a.utcMs < b.utcMs; };
    for (auto& [key, entries] : devices)
        std::stable_sort(entries.begin(), entries.end(), byTime);
    std::stable_sort(others.begin(), others.end(), byTime);

    // The calls below are the order of the page. collectFlags runs after the sorts because its
    // result points into the sorted lists. writeFooter closes the document and has to be last.
    PageWriter page(out);
    writeHeader(page);
    writeAttention(page, collectFlags());
    writeHoldings(page);
    writeOutcomes(page);
    writeUpdates(page);
    writeLinks(page);
    writeDevices(page);
    writeOthers(page);
    writeFooter(page);
    // Sends the last piece and tells whether every write went through. The output is not committed
    // here; that is left to the caller, who should do it only on true.
    return page.flush();
}

// The span the page covers, in the title and the header: each end in the
// offset it was recorded in.
void DayPage::writeHeader(PageWriter& page) const
{
    const std::string from = shown(first, firstOffset).substr(0, 10);
    const std::string to = shown(last, lastOffset).substr(0, 10);
    // One day or a span is decided by the dates as shown, each in its own offset. The dates above
    // mean nothing without runs, which is why that case is tested first.
    const std::string span = runs == 0 ? std::string("no runs") : from == to ? from : from + " to " + to;
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>durevu runs, " << escaped(span) << "</title>\n<style>" << Style << "</style>\n</head>\n<body>\n";
    // The heading follows the same choice as the title: a single day gets the short one, a longer
    // span its two dates.
    page << "<header>\n<h1>" << (runs == 0 || from == to ? "The day on a page" : "Runs from " + from + " to " + to)
         << "</h1>\n<p class=\"meta\" id=\"period\">";
    if (runs == 0)
        page << "No runs.";
    else
        page << plural(static_cast<std::size_t>(runs), "run", "runs") << ", "
             << escaped(shownWithOffset(first, firstOffset, true)) << " to "
             << escaped(shownWithOffset(last, lastOffset, true)) << ".";
    // Explains the question marks in the tables. The two ends of the period above are shown
    // without the mark in any case.
    if (offsetMissing)
        page << " Times marked ? were recorded without their offset and are shown in this machine's.";
    if (duplicates > 0)
        page << " <span id=\"duplicates\">" << plural(duplicates, "line", "lines")
             << " left out as the copy of a run read before.</span>";
    page << "</p>\n<p class=\"meta\" id=\"hosts\">Hosts: ";
    if (hosts.empty())
        page << "none named";
    bool firstHost = true;
    for (const auto& [host, runCount] : hosts) {
        page << (firstHost ? "" : ", ") << "<b>" << escaped(host) << "</b> (" << thousands(runCount) << ")";
        firstHost = false;
    }
    page << "</p>\n</header>\n";
}

void DayPage::writeAttention(PageWriter& page, const Flags& flags) const
{
    // The calm box needs more than no flags: a line or field left out could have held the very
    // trouble, so it also brings up the other section.
    if (!flags.any() && linesLeftOut == 0 && fieldsLeftOut == 0) {
        page << "<section class=\"calm\" id=\"attention\">\n<h2>Nothing needs a look</h2>\n"
                "<p>No failed run, no refused upload, no device programmed twice or left in its program loader.</p>\n"
                "</section>\n";
        return;
    }
    page << "<section class=\"attention\" id=\"attention\">\n<h2>Needs a look</h2>\n";
    // Comes first because what could not be read limits what the lists below it can say. Each of
    // these methods writes nothing when its list is empty.
    writeLeftOut(page);
    writeFlagged(page, "failures", "Failed runs", flags.failures, false);
    writeFlagged(page, "mismatches", "Plate after the upload is not the file's type code", flags.mismatches, true);
    writeFlagged(page, "refusals", "Uploads refused or canceled", flags.refusals, false);
    writeRepeated(page, flags);
    writeInLoader(page, flags);
    page << "<p class=\"meta\">Every run is in the table: <span class=\"mono\">durevu report &lt;file&gt;.csv</span> "
            "with the same record files.</p>\n</section>\n";
}

// Writes one table for three kinds of flagged runs; only the last column differs. id and title go
// in unescaped, so they are meant to be literals.
void DayPage::writeFlagged(PageWriter& page, const char* id, const char* title, const std::vector<Flagged>& list,
                           bool withPlates) const
{
    if (list.empty())
        return;
    page << "<h3 id=\"" << id << "\">" << title << " (" << counted(list.size()) << (list.size() > MaxFlagged ? ", newest first" : "")
         << ")</h3>\n<table>\n<tr><th>Time</th><th>Device</th><th>Host</th><th>Command</th><th>Outcome</th><th>"
         << (withPlates ? "File's type code → plate after" : "Message") << "</th></tr>\n";
    // The list comes newest first, so cutting it at the end keeps the newest. Of 30 failures, 25
    // get a row and the last row counts 5 more.
    for (std::size_t k = 0; k < list.size() && k < MaxFlagged; ++k) {
        const Entry& entry = *list[k].entry;
        const std::string& outcome = text(entry.outcome);
        page << "<tr><td class=\"mono time\">" << escaped(shownWithOffset(entry.utcMs, entry.offset, entry.offsetRecorded))
             << "</td><td>" << deviceCell(list[k].device, entry) << "</td><td>" << whoCell(entry) << "</td><td>"
             << escaped(text(entry.command)) << tagOf(entry.where) << "</td><td><span class=\"pill "
             << outcomeClass(outcome) << "\">" << escaped(outcome) << "</span></td><td>";
        // For a mismatch the two sides are shown: the code the file was for and what the device
        // answered afterwards, which may be "no answer".
        if (withPlates)
            page << "<span class=\"mono\">" << escaped(text(entry.typeCode)) << "</span> <span class=\"arrow\">→</span> "
                 << "<span class=\"mono bad\">" << escaped(text(entry.after)) << "</span>";
        else
            page << multiline(text(entry.message));
        page << "</td></tr>\n";
    }
    if (list.size() > MaxFlagged)
        page << moreRow(6, list.size() - MaxFlagged, "older, in the table (.csv)");
    page << "</table>\n";
}

// One row per device, with its uploads in time order. Only uploads that wrote firmware are in the
// lists, so up-to-date ones are not counted here.
void DayPage::writeRepeated(PageWriter& page, const Flags& flags) const
{
    if (flags.repeated.empty())
        return;
    page << "<h3 id=\"repeated\">Devices programmed more than once (" << counted(flags.repeated.size())
         << (flags.repeated.size() > MaxFlagged ? ", the last programmed first" : "")
         << ")</h3>\n<table>\n<tr><th>Device</th><th class=\"num\">Uploads</th><th>Type codes, in order</th>"
            "<th>Hosts</th></tr>\n";
    for (std::size_t k = 0; k < flags.repeated.size() && k < MaxFlagged; ++k) {
        const auto& [key, list] = flags.repeated[k];
        page << "<tr><td>" << deviceCell(key, *list.front()) << "</td><td class=\"num\">" << counted(list.size())
             << "</td><td class=\"mono\">";
        // A set of ids names each host once, however many uploads it did. The order is that of the
        // ids, which is the order in which the texts were first kept, not the alphabet.
        std::set<Id> runHosts;
        for (std::size_t n = 0; n < list.size(); ++n) {
            // Before the limit of 12 below, so that the hosts of uploads no longer shown are still
            // named.
            runHosts.insert(list[n]->host);
            // Shows the first twelve uploads, the earliest ones; an ellipsis says that more
            // followed, and the count in the second column covers them all.
            if (n < 12)
                page << (n ? " <span class=\"arrow\">→</span> " : "") << escaped(text(list[n]->typeCode))
                     << " <span class=\"arrow\">(" << escaped(shown(list[n]->utcMs, list[n]->offset)) << ")</span>";
        }
        page << (list.size() > 12 ? " …" : "") << "</td><td>";
        bool firstHost = true;
        for (Id host : runHosts) {
            page << (firstHost ? "" : ", ") << escaped(text(host));
            firstHost = false;
        }
        page << "</td></tr>\n";
    }
    if (flags.repeated.size() > MaxFlagged)
        page << moreRow(4, flags.repeated.size() - MaxFlagged, "in the table (.csv)");
    page << "</table>\n";
}

void DayPage::writeInLoader(PageWriter& page, const Flags& flags) const
{
    if (flags.inLoader.empty())
        return;
    page << "<h3 id=\"loader\">Devices left in their program loader (" << counted(flags.inLoader.size())
         << (flags.inLoader.size() > MaxFlagged ? ", newest first" : "")
         << ")</h3>\n<table>\n<tr><th>Device</th><th>Since</th><th>Host</th><th>Command</th></tr>\n";
    for (std::size_t k = 0; k < flags.inLoader.size() && k < MaxFlagged; ++k) {
        // The entry is the latest run that left or found the device in its loader; a later run
        // that saw it there again has taken the place of an earlier one.
        const auto& [key, entry] = flags.inLoader[k];
        page << "<tr><td>" << deviceCell(key, *entry) << "</td><td class=\"mono time\">"
             << escaped(shownWithOffset(entry->utcMs, entry->offset, entry->offsetRecorded)) << "</td><td>"
             << whoCell(*entry) << "</td><td>" << escaped(text(entry->command)) << tagOf(entry->where)
             << "</td></tr>\n";
    }
    if (flags.inLoader.size() > MaxFlagged)
        page << moreRow(4, flags.inLoader.size() - MaxFlagged, "in the table (.csv)");
    page << "</table>\n";
}

// Lines that were no record and fields of an unexpected kind: what the
// counts above do not include.
void DayPage::writeLeftOut(PageWriter& page) const
{
    // Needed although writeAttention makes its own test, because the section is also written when
    // only runs were flagged.
    if (linesLeftOut == 0 && fieldsLeftOut == 0)
        return;
    page << "<h3 id=\"skipped\">Left out: " << plural(linesLeftOut, "line that is no record", "lines that are no record")
         << ", " << plural(fieldsLeftOut, "field of an unexpected type", "fields of an unexpected type")
         << "</h3>\n<table>\n<tr><th>File</th><th class=\"num\">Line</th><th>What</th></tr>\n";
    // In the order the notes were made, not newest first: a line that is no record has no time to
    // sort by.
    for (const LineNote& note : leftOut)
        page << "<tr><td class=\"mono\">" << escaped(note.file) << "</td><td class=\"num\">" << counted(note.line)
             << "</td><td>" << (note.field.empty() ? std::string("not a record, skipped")
                                                   : "field <span class=\"mono\">" + escaped(note.field) + "</span> left out, the rest read")
             << "</td></tr>\n";
    // The rest is the difference between both counts and the notes kept: 30 lines and 5 fields
    // with 20 notes leave 15.
    if (linesLeftOut + fieldsLeftOut > leftOut.size())
        page << moreRow(3, linesLeftOut + fieldsLeftOut - leftOut.size(), "named by durevu report when it ran");
    page << "</table>\n";
}

// What each device holds now: the plate it was last seen with, by which
// run, and the firmware that put it there when an upload did.
void DayPage::writeHoldings(PageWriter& page) const
{
    struct Held {
        // Points at a key inside devices, as seen and upload point at its entries; they stay valid
        // since nothing is added while the page is written.
        const DeviceKey* device;
        const Entry* seen;      // the last run that saw its plate
        const Entry* upload;    // the upload that put that plate there, if any
    };
    std::vector<Held> held;
    for (const auto& [key, entries] : devices) {
        const Entry* seen = nullptr;
        const Entry* upload = nullptr;
        for (const Entry& entry : entries) {
            // A run that saw no plate says nothing about what the device holds, so the earlier
            // finding stands.
            if (entry.plateNow == 0)
                continue;
            // An upload is credited as long as the plate it left is still the one seen. If an
            // upload leaves plate A and a later run reads A, the upload stays; if a later run
            // reads B without having programmed, something else put it there and the credit goes.
            // A new upload takes over even when the plate is the same.
            if (seen == nullptr || entry.plateNow != seen->plateNow || entry.programmed)
                upload = entry.programmed ? &entry : nullptr;
            seen = &entry;
        }
        // A device whose plate was never seen gets no row; it still appears in the device section.
        if (seen != nullptr)
            held.push_back({&key, seen, upload});
    }
    if (held.empty())
        return;
    // By address first and interface second, while the keys have the interface first. The same
    // address on different interfaces thus stands together.
    std::stable_sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
        return a.device->second != b.device->second ? a.device->second < b.device->second
                                                    : a.device->first < b.device->first;
    });
    // As high as its rows until it is laid out, so that the scroll bar does
    // not jump.
    const std::size_t rows = std::min(held.size(), MaxHoldings + 1);
    page << "<section id=\"holdings\">\n<h2>What each device holds now</h2>\n<div class=\"held\" "
            "style=\"contain-intrinsic-size: auto "
         << std::to_string(20 + 48 * rows)
         << "px\">\n<table>\n<tr><th>Device</th><th>Plate</th>"
            "<th>Label</th><th>Since</th><th>Run</th><th>Host</th><th>Firmware, SHA-256</th></tr>\n";
    for (std::size_t k = 0; k < held.size() && k < MaxHoldings; ++k) {
        // The second name is the member seen: time, command and host in the row are those of the
        // last run that saw the plate, not of the upload.
        const auto& [key, entry, upload] = held[k];
        page << "<tr><td>" << deviceCell(key, *entry) << "</td><td class=\"mono\">" << escaped(text(entry->plateNow))
             << "</td><td>";
        // Two cases leave the cell empty: no label was ever noted, or the latest one was empty and
        // is stored as a single space.
        if (const auto label = labels.find(*key); label != labels.end() && text(label->second.second) != " ")
            page << "“" << escaped(text(label->second.second)) << "”";
        page << "</td><td class=\"mono time\">"
             << escaped(shownWithOffset(entry->utcMs, entry->offset, entry->offsetRecorded)) << "</td><td>"
             << escaped(text(entry->command)) << "</td><td>" << whoCell(*entry) << "</td><td class=\"mono\">";
        // Shown only where the upload is known; a plate that some other way got there has no
        // firmware to name.
        if (upload != nullptr)
            page << escaped(text(upload->file)) << "<br><span class=\"arrow\">" << escaped(text(upload->sha))
                 << "…</span>";
        page << "</td></tr>\n";
    }
    if (held.size() > MaxHoldings)
        page << moreRow(7, held.size() - MaxHoldings, "devices, in the table (.csv)");
    page << "</table>\n</div>\n</section>\n";
}

void DayPage::writeOutcomes(PageWriter& page) const
{
    page << "<section id=\"outcomes\">\n<h2>Outcomes</h2>\n<div class=\"tiles\">\n";
    // Without uploads there is no yield to show, and the division below would be by zero.
    if (uploads > 0) {
        // Whole-number rounding by way of tenths of a percent: 2 of 3 gives 2000 / 3 = 666, and
        // (666 + 5) / 10 = 67.
        const long long percent = (uploadsGood * 1000 / uploads + 5) / 10;
        page << "<div class=\"tile yield\" id=\"yield\"><b>" << std::to_string(percent) << " %</b><span>upload yield: "
             << thousands(uploadsGood) << " of " << thousands(uploads) << " uploads</span></div>\n";
    }
    // Copied into a vector, because the order wanted here goes by kind and count and not by the
    // word.
    std::vector<std::pair<std::string, long long>> ordered(outcomes.begin(), outcomes.end());
    // The good outcomes come first, and within each group the most frequent. Warnings and failures
    // are one group here, though their tiles have different colours.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        const int ra = isGood(a.first) ? 0 : 1, rb = isGood(b.first) ? 0 : 1;
        return ra != rb ? ra < rb : a.second > b.second;
    });
    for (const auto& [outcome, outcomeCount] : ordered)
        page << "<div class=\"tile " << outcomeClass(outcome) << "\" data-outcome=\"" << escaped(outcome) << "\"><b>"
             << thousands(outcomeCount) << "</b><span>" << escaped(outcome) << "</span></div>\n";
    page << "</div>\n</section>\n";
}

// One row per update run: what it planned, updated, failed and did not
// attempt.
void DayPage::writeUpdates(PageWriter& page) const
{
    if (updateRuns.empty())
        return;
    // Sorted through pointers, as the method is const and the blocks carry lists of addresses that
    // need not be copied.
    std::vector<const UpdateBlock*> ordered;
    for (const UpdateBlock& block : updateRuns)
        ordered.push_back(&block);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const UpdateBlock* a, const UpdateBlock* b) { return a->utcMs < b->utcMs; });
    // Escapes each address itself, so its result goes into the cell as it is. An empty list leaves
    // an empty cell.
    auto list = [](const std::vector<std::string>& addresses) {
        std::string cell;
        for (const std::string& address : addresses)
            cell += (cell.empty() ? "" : ", ") + escaped(address);
        return cell;
    };
    page << "<section id=\"updates\">\n<h2>Updates</h2>\n<table>\n<tr><th>Time</th><th>Interface</th>"
            "<th>Outcome</th><th class=\"num\">Planned</th><th class=\"num\">Updated</th><th>Failed</th>"
            "<th>Not attempted</th></tr>\n";
    // The newest are the ones a bounded list keeps.
    const std::size_t shownFrom = ordered.size() > MaxListed ? ordered.size() - MaxListed : 0;
    if (shownFrom > 0)
        page << moreRow(7, shownFrom, "earlier, in the table (.csv)");
    for (std::size_t k = shownFrom; k < ordered.size(); ++k) {
        // A run without go only planned, and is marked as such so that its planned devices are not
        // taken for work done.
        const UpdateBlock& block = *ordered[k];
        const std::string& outcome = text(block.outcome);
        page << "<tr class=\"update\"><td class=\"mono time\">"
             << escaped(shownWithOffset(block.utcMs, block.offset, block.offsetRecorded)) << "</td><td class=\"mono\">"
             << escaped(text(block.interface)) << tagOf(block.who) << "</td><td><span class=\"pill "
             << outcomeClass(outcome) << "\">" << escaped(outcome) << "</span>"
             << (block.go ? "" : " <span class=\"arrow\">plan only</span>") << "</td><td class=\"num\">"
             << std::to_string(block.planned) << "</td><td class=\"num\">" << std::to_string(block.updated)
             << "</td><td class=\"mono bad\">" << list(block.failed) << "</td><td class=\"mono\">"
             << list(block.notAttempted) << "</td></tr>\n";
    }
    page << "</table>\n</section>\n";
}

void DayPage::writeLinks(PageWriter& page) const
{
    if (links.empty())
        return;
    // Both start at 1 because they are divisors below; links without any exchange or recorded
    // reply would otherwise divide by zero.
    long long maxExchanges = 1, maxSlowest = 1;
    // Without this floor the largest trouble would always fill its bar, however small. With it,
    // one timeout in 1000 exchanges, a share of 0.001, fills a tenth.
    double maxShare = 0.01;  // a scale of at least 1 % of the exchanges
    for (const auto& [name, link] : links) {
        maxExchanges = std::max(maxExchanges, link.exchanges);
        maxSlowest = std::max(maxSlowest, link.slowestMs);
        const double exchanges = static_cast<double>(std::max(1LL, link.exchanges));
        // The silent addresses of scans are left out, so that a large scan does not shrink the
        // bars of real trouble.
        for (long long figure : {link.timeouts, link.readAgain, link.reopens, link.stray})
            maxShare = std::max(maxShare, static_cast<double>(figure) / exchanges);
    }
    page << "<section id=\"links\">\n<h2>Links</h2>\n<p class=\"meta\">Per interface, summed over its runs; the "
            "bars of the troubles are shares of the exchanges on one scale for every interface (full length "
         << std::to_string(static_cast<int>(maxShare * 1000 + 0.5) / 10.0).substr(0, 4)
         << " %), red when not zero. The addresses a scan found silent are no trouble and counted apart.</p>\n"
            "<div class=\"charts\">\n";
    // The scales had to be complete before the first chart is drawn, which is why the links are
    // walked a second time.
    for (const auto& [name, link] : links) {
        const double exchanges = static_cast<double>(std::max(1LL, link.exchanges));
        // Divides by the common scale, so bars can be compared between interfaces and none goes
        // over full length. 5 timeouts in 1000 exchanges on a scale of 0.01 give 0.5, half the
        // bar. Any figure above zero is red.
        auto trouble = [&](const char* label, long long figure) {
            return Bar{label, thousands(figure), static_cast<double>(figure) / exchanges / maxShare, figure > 0};
        };
        // Exchanges and slowest reply are measured against the largest of any interface, the
        // troubles against maxShare. A slowest reply turns red from 1000 ms on; below zero it is
        // not recorded, and 0 ms is shown without a bar.
        std::vector<Bar> bars{
            {"exchanges", thousands(link.exchanges), static_cast<double>(link.exchanges) / maxExchanges, false},
            trouble("timeouts", link.timeouts),
            trouble("read again", link.readAgain),
            trouble("reopens", link.reopens),
            trouble("stray replies", link.stray),
            {"slowest reply", link.slowestMs >= 0 ? thousands(link.slowestMs) + " ms" : "not recorded",
             link.slowestMs > 0 ? static_cast<double>(link.slowestMs) / maxSlowest : 0.0, link.slowestMs >= 1000},
        };
        // Its bar is a plain share of the interface's exchanges and not on the scale of the
        // troubles: 200 silent in 800 give a quarter. It is capped at 1 because the two figures
        // are recorded separately.
        if (link.silent > 0)
            bars.push_back({"silent (scan)", thousands(link.silent),
                            std::min(1.0, static_cast<double>(link.silent) / exchanges), false, true});
        page << "<figure>\n<figcaption><span class=\"mono\">" << escaped(name) << "</span> · "
             << plural(static_cast<std::size_t>(link.runs), "run", "runs") << "</figcaption>\n" << chartOf(bars)
             << "\n</figure>\n";
    }
    page << "</div>\n</section>\n";
}

// Writes seven cells, or eight with the interface. The headings in writeDevices and writeOthers,
// and the column list of the former, have to match this order.
void DayPage::writeRunRow(PageWriter& page, const Entry& entry, bool withInterface) const
{
    const std::string& outcome = text(entry.outcome);
    page << "<tr><td class=\"mono time\">" << escaped(shownWithOffset(entry.utcMs, entry.offset, entry.offsetRecorded))
         << "</td>";
    if (withInterface)
        page << "<td class=\"mono\">" << escaped(text(entry.interface)) << "</td>";
    page << "<td>" << escaped(text(entry.command)) << tagOf(entry.where) << "</td><td><span class=\"pill " << outcomeClass(outcome)
         << "\">" << escaped(outcome) << "</span></td><td>" << whoCell(entry) << "</td><td class=\"mono\">";
    if (entry.before != 0 || entry.after != 0) {
        // Changed means that both plates are known and differ. Comparing ids is enough since keep
        // gives equal texts the same one.
        const bool changed = entry.before != 0 && entry.after != 0 && entry.before != entry.after;
        if (entry.before != 0)
            page << escaped(text(entry.before)) << (entry.after != 0 ? " <span class=\"arrow\">→</span> " : "");
        // A mismatch goes before a mere change, so a wrong plate is red even where it also
        // changed.
        page << "<span class=\"" << (entry.afterMismatch ? "bad changed" : changed ? "changed" : "") << "\">"
             << escaped(text(entry.after)) << "</span>";
    }
    page << "</td><td class=\"mono\">" << escaped(text(entry.typeCode));
    if (entry.sha != 0)
        page << "<br><span class=\"arrow\">" << escaped(text(entry.sha)) << "…</span>";
    page << "</td><td class=\"num\">" << escaped(text(entry.seconds)) << "</td></tr>\n";
}

void DayPage::writeDevices(PageWriter& page) const
{
    if (devices.empty())
        return;
    page << "<section id=\"devices\">\n<h2>Devices</h2>\n";
    std::size_t listed = 0;
    for (const auto& [key, entries] : devices) {
        // The count is compared before it goes up: devices 1 to 50 are written, and the 51st only
        // triggers the line that counts the rest. There is at least one left at that point, so the
        // subtraction cannot go below zero.
        if (listed++ == MaxDevices) {
            page << "<p class=\"meta\" id=\"more-devices\">and " << counted(devices.size() - MaxDevices)
                 << " more devices, in the table (.csv)</p>\n";
            break;
        }
        // The same estimate as for the holdings, with a heading and lower rows: 14 runs make 11
        // rows and 70 + 38 * 11 = 488 px.
        const std::size_t rows = std::min(entries.size(), MaxDeviceRuns + 1);
        page << "<div class=\"device\" style=\"contain-intrinsic-size: auto "
             << std::to_string(70 + 38 * rows) << "px\">\n<h3>" << deviceCell(&key, entries.front());
        // The same rule as in writeHoldings: a single space stands for an empty label and is not
        // shown.
        if (const auto label = labels.find(key); label != labels.end() && text(label->second.second) != " ")
            page << " <span class=\"label\">“" << escaped(text(label->second.second)) << "”</span>";
        page << " · " << plural(entries.size(), "run", "runs")
             << "</h3>\n<table class=\"runs\">\n<colgroup><col class=\"time\"><col class=\"cmd\"><col class=\"out\">"
                "<col class=\"who\"><col class=\"plate\"><col class=\"fw\"><col class=\"s\"></colgroup>\n"
                "<tr><th>Time</th><th>Command</th><th>Outcome</th><th>Host</th><th>Plate before → after</th>"
                "<th>Firmware, SHA-256</th><th class=\"num\">s</th></tr>\n";
        // The entries are oldest first, so the newest ten are the last: with 14 runs the rows
        // start at index 4. The heading above still gives the full number.
        const std::size_t shownFrom = entries.size() > MaxDeviceRuns ? entries.size() - MaxDeviceRuns : 0;
        if (shownFrom > 0)
            page << moreRow(7, shownFrom, "earlier, in the table (.csv)");
        for (std::size_t k = shownFrom; k < entries.size(); ++k)
            writeRunRow(page, entries[k], false);
        page << "</table>\n</div>\n";
    }
    page << "</section>\n";
}

void DayPage::writeOthers(PageWriter& page) const
{
    if (others.empty())
        return;
    page << "<section id=\"others\">\n<h2>Runs without a device</h2>\n<table>\n<tr><th>Time</th><th>Interface</th>"
            "<th>Command</th><th>Outcome</th><th>Host</th><th>Plate</th><th>Firmware, SHA-256</th>"
            "<th class=\"num\">s</th></tr>\n";
    // Cut at the front like the other lists in time order; the eight of the row below counts the
    // interface column, which this table has in addition.
    const std::size_t shownFrom = others.size() > MaxOtherRuns ? others.size() - MaxOtherRuns : 0;
    if (shownFrom > 0)
        page << moreRow(8, shownFrom, "earlier, in the table (.csv)");
    for (std::size_t k = shownFrom; k < others.size(); ++k)
        writeRunRow(page, others[k], true);
    page << "</table>\n</section>\n";
}

void DayPage::writeFooter(PageWriter& page) const
{
    page << "<footer id=\"files\">Files read: ";
    bool firstFile = true;
    for (const File& file : files) {
        page << (firstFile ? "" : "; ") << "<span class=\"mono\">" << escaped(file.name) << "</span> (";
        // A second name of a file read before has no line count of its own, so it refers to the
        // first name instead.
        if (!file.sameAs.empty())
            page << "the same file as <span class=\"mono\">" << escaped(file.sameAs) << "</span>, read once";
        else
            page << plural(file.lines, "line", "lines");
        if (file.skipped > 0)
            page << ", <span class=\"bad\">" << counted(file.skipped) << " not a record</span>";
        page << ")";
        firstFile = false;
    }
    page << ". Made by durevu " << escaped(ProgramVersion) << ".</footer>\n</body>\n</html>\n";
}
