// The page is written in pieces as it is made, so that a year of runs does
// not have to fit into one text before it reaches the file. The order of
// the page is the order of a technician's questions: did anything go
// wrong, how much was done, was a line bad, and then the details.
#include "Report/DayPage.h"

#include "Ground/Ground.h"
#include "Report/DayFile.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

// Flags of one kind beyond this many are counted, not listed: the device
// tables below hold every run.
constexpr std::size_t MaxListed = 200;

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

std::string shown(long long utcMs, int offset)
{
    // "2026-12-17T17:34:11.185+01:00" shown as "2026-12-17 17:34:11"
    std::string time = printLocalTime(utcMs, offset);
    return time.substr(0, 10) + " " + time.substr(11, 8);
}

std::string offsetText(long long utcMs, int offset)
{
    return printLocalTime(utcMs, offset).substr(23);
}

std::string thousands(long long value)
{
    std::string digits = std::to_string(value < 0 ? -value : value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return (value < 0 ? "-" : "") + digits;
}

bool isGood(const std::string& outcome)
{
    return outcome == "ok" || outcome == "programmed" || outcome == "up-to-date" || outcome == "forced";
}

bool isRefusal(const std::string& outcome)
{
    return outcome == "refused" || outcome == "canceled";
}

const char* outcomeClass(const std::string& outcome)
{
    if (isGood(outcome))
        return "good";
    if (isRefusal(outcome) || outcome == "interrupted")
        return "warn";
    return "bad";
}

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
td.time { white-space: nowrap; width: 1%; }
table.runs { table-layout: fixed; }
table.runs col.time { width: 21%; } table.runs col.cmd { width: 13%; } table.runs col.out { width: 14%; }
table.runs col.plate { width: 27%; } table.runs col.fw { width: 19%; } table.runs col.s { width: 6%; }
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
.arrow { color: #7a8494; }
.who { color: #5a6270; font-size: .85em; }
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
    const char* label;
    std::string value;
    double share;    // 0 .. 1 of the bar's full length
    bool alarming;
};

std::string chartOf(const std::vector<Bar>& bars)
{
    constexpr int LabelWidth = 92, BarWidth = 140, ValueWidth = 80, Row = 19;
    const int width = LabelWidth + BarWidth + ValueWidth;
    const int height = static_cast<int>(bars.size()) * Row + 4;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\""
                      + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " "
                      + std::to_string(height) + "\" role=\"img\" font-family=\"DejaVu Sans, Arial, sans-serif\" "
                      "font-size=\"11\">";
    int y = 2;
    for (const Bar& bar : bars) {
        const int length = bar.share > 0 ? std::max(2, static_cast<int>(bar.share * BarWidth + 0.5)) : 0;
        const char* colour = bar.alarming ? "#d32f2f" : "#5b7db1";
        svg += "<text x=\"0\" y=\"" + std::to_string(y + 13) + "\" fill=\"#3b4452\">" + bar.label + "</text>";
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

class Writer {
public:
    explicit Writer(DayOutput& out) : out(out) {}
    Writer& operator<<(const std::string& text)
    {
        piece += text;
        if (piece.size() > (1 << 16))
            flush();
        return *this;
    }
    bool flush()
    {
        ok = out.write(piece) && ok;
        piece.clear();
        return ok;
    }

private:
    DayOutput& out;
    std::string piece;
    bool ok = true;
};

}  // namespace

DayPage::Id DayPage::keep(const std::string& value)
{
    if (value.empty())
        return 0;
    const auto [at, added] = ids.try_emplace(value, static_cast<Id>(texts.size()));
    if (added)
        texts.push_back(value);
    return at->second;
}

void DayPage::addFile(const std::string& name, std::size_t lines, std::size_t skipped)
{
    files.push_back({name, lines, skipped});
}

void DayPage::add(const DayRun& run)
{
    Entry entry;
    entry.utcMs = run.utcMs;
    entry.offset = offsetOf(run);
    entry.status = run.status ? static_cast<std::int32_t>(*run.status) : -1;
    entry.command = keep(run.command);
    entry.outcome = keep(run.outcome);
    entry.host = keep(run.host);
    entry.file = keep(run.file);
    entry.typeCode = keep(run.typeCode);
    entry.sha = keep(run.sha256.substr(0, 12));
    entry.seconds = keep(run.seconds);
    entry.interface = keep(run.interface);
    entry.address = keep(run.address);
    std::string who;
    for (const std::string* part : {&run.operatorName, &run.station, &run.job})
        if (!part->empty())
            who += (who.empty() ? "" : " · ") + *part;
    entry.who = keep(who);
    std::string message;
    for (const std::string& line : run.message)
        message += (message.empty() ? "" : "\n") + line;
    if (message.empty() && !run.signal.empty() && !run.succeeded())
        message = run.signal;
    entry.message = keep(message);
    // A plate after that is null means no answer only where the device was
    // asked: records before the run record's second version wrote null also
    // when an upload never got so far.
    const bool asked = run.outcome == "programmed" || run.outcome == "forced" || run.outcome == "wrong-firmware";
    auto plateText = [](const DayPlateField& field, bool nullMeansSilent) {
        return field.state == DayPlateField::State::Present ? field.plate.text()
               : field.state == DayPlateField::State::Null && nullMeansSilent ? std::string("no answer")
                                                                              : std::string();
    };
    entry.before = keep(plateText(run.before, true));
    entry.after = keep(plateText(run.after, asked));
    for (const auto& [address, label] : run.labels)
        labels[{run.interface, address}] = label;
    if (run.plateRead && entry.after == 0)
        entry.after = keep(run.plateRead->text());

    const bool upload = run.command == "upload";
    entry.programmed = upload && (run.outcome == "programmed" || run.outcome == "forced");
    if (upload && !run.typeCode.empty()) {
        if (run.after.state == DayPlateField::State::Present)
            entry.afterMismatch = run.after.plate.typeCode() != run.typeCode || run.after.plate.programLoader;
        else if (run.after.state == DayPlateField::State::Null)
            entry.afterMismatch = entry.programmed;
    }
    // Where the run left the device, as far as the record tells.
    if (run.leftIn == "program-loader")
        entry.toLoader = true;
    else if (run.command == "programloader" && run.succeeded() && !run.utcOffsetMinutes)
        entry.toLoader = true;  // a record from before left_in: the command's success says it
    else if (run.command == "application" && run.succeeded())
        entry.toApplication = true;
    else if (run.after.state == DayPlateField::State::Present) {
        entry.toLoader = run.after.plate.programLoader;
        entry.toApplication = !run.after.plate.programLoader;
    } else if (run.plateRead) {
        entry.toLoader = run.plateRead->programLoader;
        entry.toApplication = !run.plateRead->programLoader;
    }

    if (run.update.present)
        addUpdate(run, entry);
    ++outcomes[run.outcome];
    if (upload) {
        ++uploads;
        if (run.outcome == "programmed" || run.outcome == "forced" || run.outcome == "up-to-date")
            ++uploadsGood;
    }
    if (!run.host.empty())
        ++hosts[run.host];
    if (run.link.present && !run.interface.empty()) {
        Link& link = links[run.interface];
        const DayLink& figures = run.link;
        ++link.runs;
        link.exchanges += figures.exchanges.value_or(0);
        link.timeouts += figures.timeouts.value_or(0);
        link.readAgain += figures.readAgain.value_or(0);
        link.reopens += figures.reopens.value_or(0);
        link.stray += figures.stray.value_or(0);
        if (figures.slowestReplyMs)
            link.slowestMs = std::max(link.slowestMs, *figures.slowestReplyMs);
    }
    if (runs == 0 || run.utcMs < first) {
        first = run.utcMs;
        firstOffset = entry.offset;
    }
    if (runs == 0 || run.utcMs >= last) {
        last = run.utcMs;
        lastOffset = entry.offset;
    }
    ++runs;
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
    block.interface = runEntry.interface;
    block.outcome = runEntry.outcome;
    block.who = runEntry.who;
    block.go = run.update.go;
    block.planned = run.update.planned;
    block.updated = run.update.updated;
    block.failed = run.update.failed;
    block.notAttempted = run.update.notAttempted;
    updateRuns.push_back(std::move(block));

    // Each device an update reached counts as an upload of its own.
    for (const DayUpdateDevice& device : run.update.devices) {
        if (device.outcome == "not-attempted")
            continue;
        Entry entry = runEntry;
        const bool good = device.outcome == "programmed" || device.outcome == "forced" || device.outcome == "up-to-date";
        entry.status = good ? 0 : 1;
        entry.outcome = keep(device.outcome);
        entry.address = keep(device.address);
        entry.file = keep(device.file);
        entry.typeCode = keep(device.typeCode);
        entry.sha = keep(device.sha256.substr(0, 12));
        entry.seconds = 0;
        entry.message = 0;
        const bool asked = device.outcome == "programmed" || device.outcome == "wrong-firmware";
        auto plateText = [](const DayPlateField& field, bool nullMeansSilent) {
            return field.state == DayPlateField::State::Present ? field.plate.text()
                   : field.state == DayPlateField::State::Null && nullMeansSilent ? std::string("no answer")
                                                                                  : std::string();
        };
        entry.before = keep(plateText(device.before, true));
        entry.after = keep(plateText(device.after, asked));
        entry.programmed = device.outcome == "programmed";
        entry.afterMismatch = false;
        if (!device.typeCode.empty()) {
            if (device.after.state == DayPlateField::State::Present)
                entry.afterMismatch =
                    device.after.plate.typeCode() != device.typeCode || device.after.plate.programLoader;
            else if (device.after.state == DayPlateField::State::Null)
                entry.afterMismatch = entry.programmed;
        }
        entry.toLoader = device.leftIn == "program-loader";
        entry.toApplication = !entry.toLoader && device.after.state == DayPlateField::State::Present
                              && !device.after.plate.programLoader;
        if (!entry.toLoader && device.after.state == DayPlateField::State::Present)
            entry.toLoader = device.after.plate.programLoader;
        ++uploads;
        if (good)
            ++uploadsGood;
        devices[{run.interface, device.address}].push_back(entry);
    }
}

std::string DayPage::whoCell(Id who) const
{
    if (who == 0)
        return std::string();
    return "<br><span class=\"who\">" + escaped(text(who)) + "</span>";
}

// One row per update run: what it planned, updated, failed and did not
// attempt.
std::string DayPage::updateSection() const
{
    if (updateRuns.empty())
        return std::string();
    std::vector<const UpdateBlock*> ordered;
    for (const UpdateBlock& block : updateRuns)
        ordered.push_back(&block);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const UpdateBlock* a, const UpdateBlock* b) { return a->utcMs < b->utcMs; });
    auto list = [](const std::vector<std::string>& addresses) {
        std::string cell;
        for (const std::string& address : addresses)
            cell += (cell.empty() ? "" : ", ") + escaped(address);
        return cell;
    };
    std::string html = "<section id=\"updates\">\n<h2>Updates</h2>\n<table>\n<tr><th>Time</th><th>Interface</th>"
                       "<th>Outcome</th><th class=\"num\">Planned</th><th class=\"num\">Updated</th><th>Failed</th>"
                       "<th>Not attempted</th></tr>\n";
    for (std::size_t k = 0; k < ordered.size() && k < MaxListed; ++k) {
        const UpdateBlock& block = *ordered[k];
        const std::string& outcome = text(block.outcome);
        html += "<tr class=\"update\"><td class=\"mono time\">" + escaped(shown(block.utcMs, block.offset)) +
                "</td><td class=\"mono\">" + escaped(text(block.interface)) + whoCell(block.who) +
                "</td><td><span class=\"pill " + outcomeClass(outcome) + "\">" + escaped(outcome) + "</span>" +
                (block.go ? "" : " <span class=\"arrow\">plan only</span>") + "</td><td class=\"num\">" +
                std::to_string(block.planned) + "</td><td class=\"num\">" + std::to_string(block.updated) +
                "</td><td class=\"mono bad\">" + list(block.failed) + "</td><td class=\"mono\">" +
                list(block.notAttempted) + "</td></tr>\n";
    }
    if (ordered.size() > MaxListed)
        html += "<tr><td colspan=\"7\">and " + thousands(static_cast<long long>(ordered.size() - MaxListed)) +
                " more</td></tr>\n";
    return html + "</table>\n</section>\n";
}

bool DayPage::writeTo(DayOutput& out)
{
    auto byTime = [](const Entry& a, const Entry& b) { return a.utcMs < b.utcMs; };
    for (auto& [key, entries] : devices)
        std::stable_sort(entries.begin(), entries.end(), byTime);
    std::stable_sort(others.begin(), others.end(), byTime);

    Writer page(out);
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>durevu runs</title>\n<style>"
         << Style << "</style>\n</head>\n<body>\n";

    // The period, the hosts and the files.
    page << "<header>\n<h1>The day on a page</h1>\n<p class=\"meta\" id=\"period\">";
    if (runs == 0)
        page << "No runs.";
    else
        page << thousands(runs) << (runs == 1 ? " run, " : " runs, ") << escaped(shown(first, firstOffset))
             << " to " << escaped(shown(last, lastOffset)) << " (UTC" << offsetText(last, lastOffset) << ")";
    page << "</p>\n<p class=\"meta\" id=\"hosts\">Hosts: ";
    if (hosts.empty())
        page << "none named";
    bool firstHost = true;
    for (const auto& [host, count] : hosts) {
        page << (firstHost ? "" : ", ") << "<b>" << escaped(host) << "</b> (" << thousands(count) << ")";
        firstHost = false;
    }
    page << "</p>\n</header>\n";

    // What needs a look.
    struct Flagged {
        const Entry* entry;
        const std::string* interface;
        const std::string* address;
    };
    std::vector<Flagged> failures, refusals, mismatches;
    std::vector<std::pair<const std::pair<std::string, std::string>*, std::vector<const Entry*>>> repeated;
    std::vector<std::pair<const std::pair<std::string, std::string>*, const Entry*>> inLoader;
    auto collect = [&](const Entry& entry, const std::string* interface, const std::string* address) {
        const std::string& outcome = text(entry.outcome);
        if (isRefusal(outcome))
            refusals.push_back({&entry, interface, address});
        else if (entry.status != 0 && !(entry.status < 0 && isGood(outcome)))
            failures.push_back({&entry, interface, address});
        if (entry.afterMismatch)
            mismatches.push_back({&entry, interface, address});
    };
    static const std::string None;
    for (const Entry& entry : others)
        collect(entry, &text(entry.interface), &None);
    for (const auto& [key, entries] : devices) {
        std::vector<const Entry*> programmed;
        const Entry* loaderRun = nullptr;
        for (const Entry& entry : entries) {
            collect(entry, &key.first, &key.second);
            if (entry.programmed)
                programmed.push_back(&entry);
            if (entry.toLoader)
                loaderRun = &entry;
            else if (entry.toApplication)
                loaderRun = nullptr;
        }
        if (programmed.size() > 1)
            repeated.push_back({&key, programmed});
        if (loaderRun != nullptr)
            inLoader.push_back({&key, loaderRun});
    }
    auto byEntryTime = [](const Flagged& a, const Flagged& b) { return a.entry->utcMs < b.entry->utcMs; };
    std::stable_sort(failures.begin(), failures.end(), byEntryTime);
    std::stable_sort(refusals.begin(), refusals.end(), byEntryTime);
    std::stable_sort(mismatches.begin(), mismatches.end(), byEntryTime);

    auto device = [&](const std::string& interface, const std::string& address) {
        std::string cell = address.empty() ? std::string("<span class=\"arrow\">no device</span>")
                                           : "<b>" + escaped(address) + "</b>";
        if (!interface.empty())
            cell += " <span class=\"mono\">" + escaped(interface) + "</span>";
        return cell;
    };
    auto message = [&](Id id) {
        std::string html = escaped(text(id));
        for (std::size_t at = html.find('\n'); at != std::string::npos; at = html.find('\n', at))
            html.replace(at, 1, "<br>");
        return html;
    };
    auto flaggedTable = [&](const char* id, const char* title, const std::vector<Flagged>& list, bool withPlates) {
        if (list.empty())
            return;
        page << "<h3 id=\"" << id << "\">" << title << " (" << thousands(static_cast<long long>(list.size()))
             << ")</h3>\n<table>\n<tr><th>Time</th><th>Device</th><th>Command</th><th>Outcome</th><th>"
             << (withPlates ? "File's type code → plate after" : "Message") << "</th></tr>\n";
        for (std::size_t k = 0; k < list.size() && k < MaxListed; ++k) {
            const Entry& entry = *list[k].entry;
            const std::string& outcome = text(entry.outcome);
            page << "<tr><td class=\"mono time\">" << escaped(shown(entry.utcMs, entry.offset)) << "</td><td>"
                 << device(*list[k].interface, *list[k].address) << "</td><td>" << escaped(text(entry.command))
                 << whoCell(entry.who) << "</td><td><span class=\"pill " << outcomeClass(outcome) << "\">" << escaped(outcome)
                 << "</span></td><td>";
            if (withPlates)
                page << "<span class=\"mono\">" << escaped(text(entry.typeCode)) << "</span> <span class=\"arrow\">→</span> "
                     << "<span class=\"mono bad\">" << escaped(text(entry.after)) << "</span>";
            else
                page << message(entry.message);
            page << "</td></tr>\n";
        }
        if (list.size() > MaxListed)
            page << "<tr><td colspan=\"5\">and " << thousands(static_cast<long long>(list.size() - MaxListed))
                 << " more, in the tables of their devices below</td></tr>\n";
        page << "</table>\n";
    };

    const bool anything = !failures.empty() || !refusals.empty() || !mismatches.empty() || !repeated.empty()
                          || !inLoader.empty();
    if (anything) {
        page << "<section class=\"attention\" id=\"attention\">\n<h2>Needs a look</h2>\n";
        flaggedTable("failures", "Failed runs", failures, false);
        flaggedTable("mismatches", "Plate after the upload is not the file's type code", mismatches, true);
        flaggedTable("refusals", "Uploads refused or canceled", refusals, false);
        if (!repeated.empty()) {
            page << "<h3 id=\"repeated\">Devices programmed more than once (" << thousands(static_cast<long long>(repeated.size()))
                 << ")</h3>\n<table>\n<tr><th>Device</th><th class=\"num\">Uploads</th><th>Type codes, in order</th></tr>\n";
            for (std::size_t k = 0; k < repeated.size() && k < MaxListed; ++k) {
                const auto& [key, list] = repeated[k];
                page << "<tr><td>" << device(key->first, key->second) << "</td><td class=\"num\">"
                     << std::to_string(list.size()) << "</td><td class=\"mono\">";
                for (std::size_t n = 0; n < list.size() && n < 12; ++n)
                    page << (n ? " <span class=\"arrow\">→</span> " : "") << escaped(text(list[n]->typeCode))
                         << " <span class=\"arrow\">(" << escaped(shown(list[n]->utcMs, list[n]->offset).substr(11))
                         << ")</span>";
                page << (list.size() > 12 ? " …" : "") << "</td></tr>\n";
            }
            page << "</table>\n";
        }
        if (!inLoader.empty()) {
            page << "<h3 id=\"loader\">Devices left in their program loader (" << thousands(static_cast<long long>(inLoader.size()))
                 << ")</h3>\n<table>\n<tr><th>Device</th><th>Since</th><th>Command</th></tr>\n";
            for (std::size_t k = 0; k < inLoader.size() && k < MaxListed; ++k) {
                const auto& [key, entry] = inLoader[k];
                page << "<tr><td>" << device(key->first, key->second) << "</td><td class=\"mono time\">"
                     << escaped(shown(entry->utcMs, entry->offset)) << "</td><td>" << escaped(text(entry->command))
                     << whoCell(entry->who) << "</td></tr>\n";
            }
            page << "</table>\n";
        }
        page << "</section>\n";
    } else {
        page << "<section class=\"calm\" id=\"attention\">\n<h2>Nothing needs a look</h2>\n"
                "<p>No failed run, no refused upload, no device programmed twice or left in its program loader.</p>\n"
                "</section>\n";
    }

    // Counts per outcome.
    page << "<section id=\"outcomes\">\n<h2>Outcomes</h2>\n<div class=\"tiles\">\n";
    if (uploads > 0) {
        const long long percent = (uploadsGood * 1000 / uploads + 5) / 10;
        page << "<div class=\"tile yield\" id=\"yield\"><b>" << std::to_string(percent) << " %</b><span>upload yield: "
             << thousands(uploadsGood) << " of " << thousands(uploads) << " uploads</span></div>\n";
    }
    std::vector<std::pair<std::string, long long>> ordered(outcomes.begin(), outcomes.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        const int ra = isGood(a.first) ? 0 : 1, rb = isGood(b.first) ? 0 : 1;
        return ra != rb ? ra < rb : a.second > b.second;
    });
    for (const auto& [outcome, count] : ordered)
        page << "<div class=\"tile " << outcomeClass(outcome) << "\" data-outcome=\"" << escaped(outcome) << "\"><b>"
             << thousands(count) << "</b><span>" << escaped(outcome) << "</span></div>\n";
    page << "</div>\n</section>\n";
    page << updateSection();

    // The links.
    if (!links.empty()) {
        long long maxExchanges = 1, maxSlowest = 1;
        double maxShare = 0.01;  // a scale of at least 1 % of the exchanges
        for (const auto& [name, link] : links) {
            maxExchanges = std::max(maxExchanges, link.exchanges);
            maxSlowest = std::max(maxSlowest, link.slowestMs);
            const double exchanges = static_cast<double>(std::max(1LL, link.exchanges));
            for (long long figure : {link.timeouts, link.readAgain, link.reopens, link.stray})
                maxShare = std::max(maxShare, static_cast<double>(figure) / exchanges);
        }
        page << "<section id=\"links\">\n<h2>Links</h2>\n<p class=\"meta\">Per interface, summed over its runs; the "
                "bars of the troubles are shares of the exchanges on one scale for every interface "
                "(full length "
             << std::to_string(static_cast<int>(maxShare * 1000 + 0.5) / 10.0).substr(0, 4)
             << " %), red when not zero.</p>\n<div class=\"charts\">\n";
        for (const auto& [name, link] : links) {
            const double exchanges = static_cast<double>(std::max(1LL, link.exchanges));
            auto trouble = [&](const char* label, long long figure) {
                return Bar{label, thousands(figure), static_cast<double>(figure) / exchanges / maxShare, figure > 0};
            };
            std::vector<Bar> bars{
                {"exchanges", thousands(link.exchanges), static_cast<double>(link.exchanges) / maxExchanges, false},
                trouble("timeouts", link.timeouts),
                trouble("read again", link.readAgain),
                trouble("reopens", link.reopens),
                trouble("stray replies", link.stray),
                {"slowest reply", link.slowestMs >= 0 ? thousands(link.slowestMs) + " ms" : "not recorded",
                 link.slowestMs > 0 ? static_cast<double>(link.slowestMs) / maxSlowest : 0.0,
                 link.slowestMs >= 1000},
            };
            page << "<figure>\n<figcaption><span class=\"mono\">" << escaped(name) << "</span> · "
                 << thousands(link.runs) << (link.runs == 1 ? " run" : " runs") << "</figcaption>\n"
                 << chartOf(bars) << "\n</figure>\n";
        }
        page << "</div>\n</section>\n";
    }

    // The devices.
    auto runRow = [&](const Entry& entry, bool withDevice) {
        const std::string& outcome = text(entry.outcome);
        page << "<tr><td class=\"mono time\">" << escaped(shown(entry.utcMs, entry.offset)) << "</td>";
        if (withDevice)
            page << "<td class=\"mono\">" << escaped(text(entry.interface)) << "</td>";
        page << "<td>" << escaped(text(entry.command)) << whoCell(entry.who) << "</td><td><span class=\"pill " << outcomeClass(outcome)
             << "\">" << escaped(outcome) << "</span></td><td class=\"mono\">";
        if (entry.before != 0 || entry.after != 0) {
            const bool changed = entry.before != 0 && entry.after != 0 && entry.before != entry.after;
            if (entry.before != 0)
                page << escaped(text(entry.before)) << (entry.after != 0 ? " <span class=\"arrow\">→</span> " : "");
            page << "<span class=\"" << (entry.afterMismatch ? "bad changed" : changed ? "changed" : "") << "\">"
                 << escaped(text(entry.after)) << "</span>";
        }
        page << "</td><td class=\"mono\">" << escaped(text(entry.typeCode));
        if (entry.sha != 0)
            page << "<br><span class=\"arrow\">" << escaped(text(entry.sha)) << "…</span>";
        page << "</td><td class=\"num\">" << escaped(text(entry.seconds)) << "</td></tr>\n";
    };
    if (!devices.empty()) {
        page << "<section id=\"devices\">\n<h2>Devices</h2>\n";
        for (const auto& [key, entries] : devices) {
            page << "<div class=\"device\">\n<h3>" << device(key.first, key.second);
            if (const auto label = labels.find(key); label != labels.end() && !label->second.empty())
                page << " <span class=\"label\">“" << escaped(label->second) << "”</span>";
            page << " · " << thousands(static_cast<long long>(entries.size())) << (entries.size() == 1 ? " run" : " runs")
                 << "</h3>\n<table class=\"runs\">\n<colgroup><col class=\"time\"><col class=\"cmd\"><col class=\"out\">"
                    "<col class=\"plate\"><col class=\"fw\"><col class=\"s\"></colgroup>\n"
                    "<tr><th>Time</th><th>Command</th><th>Outcome</th><th>Plate before → after</th>"
                    "<th>Firmware, SHA-256</th><th class=\"num\">s</th></tr>\n";
            for (const Entry& entry : entries)
                runRow(entry, false);
            page << "</table>\n</div>\n";
        }
        page << "</section>\n";
    }
    if (!others.empty()) {
        page << "<section id=\"others\">\n<h2>Runs without a device</h2>\n<table>\n<tr><th>Time</th><th>Interface</th>"
                "<th>Command</th><th>Outcome</th><th>Plate</th><th>Firmware, SHA-256</th><th class=\"num\">s</th></tr>\n";
        for (const Entry& entry : others)
            runRow(entry, true);
        page << "</table>\n</section>\n";
    }

    page << "<footer id=\"files\">Files read: ";
    bool firstFile = true;
    for (const File& file : files) {
        page << (firstFile ? "" : "; ") << "<span class=\"mono\">" << escaped(file.name) << "</span> ("
             << thousands(static_cast<long long>(file.lines)) << (file.lines == 1 ? " line" : " lines");
        if (file.skipped > 0)
            page << ", <span class=\"bad\">" << thousands(static_cast<long long>(file.skipped)) << " not a record</span>";
        page << ")";
        firstFile = false;
    }
    page << ". Made by durevu " << escaped(ProgramVersion) << ".</footer>\n</body>\n</html>\n";
    return page.flush();
}
