// Every record file is opened before anything is written, and the output
// takes its name only once it is whole: a missing file or a full disk leaves
// no half page behind, and an older page of the same name stays until the
// new one replaces it. The table must be in time order across files whose
// lines are in the order the runs ended (a run that started earlier but took
// longer is written later), so the first pass keeps only where each record
// lies and when it started, and the second reads the records again in that
// order; the page keeps what it shows.
#include "Report/CmdReport.h"

#include "Ground/EscapedText.h"
#include "Ground/Ground.h"
#include "Ground/Interrupt.h"
#include "Report/DayCsv.h"
#include "Report/DayFile.h"
#include "Report/DayPage.h"
#include "Report/RecordReader.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

enum class OutputKind { Csv, Html };

// By the extension, in any letter case.
std::optional<OutputKind> kindOf(const std::string& path)
{
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    const std::string extension = lowerOf(path.substr(dot + 1));
    if (extension == "csv")
        return OutputKind::Csv;
    if (extension == "html" || extension == "htm")
        return OutputKind::Html;
    return std::nullopt;
}

std::filesystem::path pathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Whether the two names lead to one existing file.
bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(pathOf(a), pathOf(b), error) && !error;
}

bool isBlank(std::string_view line)
{
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Where a record lies, for the table's second pass.
struct Place {
    long long utcMs;
    std::uint64_t offset;
    std::uint32_t file;
    std::uint32_t length;
    std::size_t line;
};

struct Skipped {
    std::size_t file;
    std::size_t line;
};

// "durevu: Not a record, skipped: "a.jsonl" line 3; "b.jsonl" lines 1, 7."
// A file of another kind read by mistake names its first lines, not all.
RunOutcome coutSkipped(const std::vector<std::string>& files, const std::vector<Skipped>& skipped)
{
    constexpr std::size_t MaxNamed = 20;
    std::string text = "Not a record, skipped:";
    std::size_t named = 0;
    for (std::size_t k = 0; k < skipped.size() && named < MaxNamed; ++k) {
        const bool newFile = k == 0 || skipped[k - 1].file != skipped[k].file;
        if (newFile) {
            std::size_t inFile = 0;
            for (std::size_t n = k; n < skipped.size() && skipped[n].file == skipped[k].file; ++n)
                ++inFile;
            text += std::string(k == 0 ? " " : "; ") + "\"" + printEscaped(files[skipped[k].file]) + "\""
                    + (inFile == 1 ? " line " : " lines ");
        } else {
            text += ", ";
        }
        text += std::to_string(skipped[k].line);
        ++named;
    }
    if (skipped.size() > named)
        text += " and " + std::to_string(skipped.size() - named) + " more";
    return failWith(RunOutcome::BadRecord, text + ".");
}

RunOutcome coutOpenFailure(const std::string& path)
{
    return failWith(RunOutcome::FileError, "File open failure: \"" + printEscaped(path) + "\".");
}

}  // namespace

RunOutcome cmdReport(const ArgList& args, RunFacts::Notes&)
{
    auto at = std::next(args.begin());
    if (at == args.end()) {
        return coutMissingParameter(args, "<outputFile>");
    }
    const std::string outputPath = *at++;
    const std::optional<OutputKind> kind = kindOf(outputPath);
    if (!kind) {
        return failWith(RunOutcome::BadParameter,
                        "Output file \"" + printEscaped(outputPath) + "\": Extension must be .csv or .html.");
    }
    if (at == args.end()) {
        return coutMissingParameter(args, "<recordFile>");
    }
    const std::vector<std::string> inputs(at, args.end());

    std::vector<std::unique_ptr<RecordLines>> readers;
    for (const std::string& path : inputs) {
        readers.push_back(std::make_unique<RecordLines>());
        if (!readers.back()->open(path)) {
            return coutOpenFailure(path);
        }
    }
    for (const std::string& path : inputs)
        if (sameFile(path, outputPath)) {
            return failWith(RunOutcome::BadParameter,
                            "Output file \"" + printEscaped(outputPath) + "\" is one of the record files.");
        }
    DayOutput out;
    if (!out.create(outputPath)) {
        return coutOpenFailure(outputPath);
    }

    DayPage page;
    std::vector<Place> places;
    std::vector<Skipped> skipped;
    DayRun run;
    for (std::size_t file = 0; file < readers.size(); ++file) {
        RecordLines& lines = *readers[file];
        std::string_view line;
        std::uint64_t offset = 0;
        std::size_t number = 0;
        std::size_t lineCount = 0;
        const std::size_t skippedBefore = skipped.size();
        while (lines.next(line, offset, number)) {
            // A year of records takes a while: a signal ends it between two
            // lines (and the output's temporary file goes with it).
            Interrupt::endIfWaitEnds();
            ++lineCount;
            if (isBlank(line))
                continue;
            const RecordDepth depth = *kind == OutputKind::Csv ? RecordDepth::Time : RecordDepth::All;
            if (line.size() > UINT32_MAX || !readDayRun(line, run, depth)) {
                skipped.push_back({file, number});
                continue;
            }
            if (*kind == OutputKind::Csv)
                places.push_back({run.utcMs, offset, static_cast<std::uint32_t>(file),
                                  static_cast<std::uint32_t>(line.size()), number});
            else
                page.add(run);
        }
        if (lines.failed()) {
            return coutOpenFailure(inputs[file]);
        }
        page.addFile(inputs[file], lineCount, skipped.size() - skippedBefore);
    }

    bool written = true;
    if (*kind == OutputKind::Csv) {
        std::stable_sort(places.begin(), places.end(),
                         [](const Place& a, const Place& b) { return a.utcMs < b.utcMs; });
        written = out.write(printCsvHeader());
        std::string_view line;
        for (const Place& place : places) {
            if (!readers[place.file]->lineAt(place.offset, place.length, line)) {
                return coutOpenFailure(inputs[place.file]);
            }
            // The first pass read only the time; a field of the wrong kind
            // shows now.
            if (!readDayRun(line, run)) {
                skipped.push_back({place.file, place.line});
                continue;
            }
            written = out.write(printCsvRow(run)) && written;
        }
        std::sort(skipped.begin(), skipped.end(), [](const Skipped& a, const Skipped& b) {
            return a.file != b.file ? a.file < b.file : a.line < b.line;
        });
    } else {
        written = page.writeTo(out);
    }
    if (!written || !out.commit()) {
        return failWith(RunOutcome::FileError, "File write failure: \"" + printEscaped(outputPath) + "\".");
    }
    if (!skipped.empty()) {
        return coutSkipped(inputs, skipped);
    }
    return RunOutcome::Ok;
}
