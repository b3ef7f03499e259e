// Every record file is opened before anything is written, and the output
// takes its name only once it is whole: a missing file or a full disk leaves
// no half page behind, and an older page of the same name stays until the
// new one replaces it. The table must be in time order across files whose
// lines are in the order the runs ended (a run that started earlier but took
// longer is written later), so the first pass keeps only where each record
// lies and when it started, and the second reads the records again in that
// order; the page keeps what it shows.
#include "Commands/Commands.h"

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
#include <unordered_set>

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

// A line's contents in two independent 64-bit hashes: two different lines
// that share both are not to be expected in any number of records.
struct LineKey {
    std::uint64_t a, b;
    bool operator==(const LineKey&) const = default;
};

struct LineKeyHash {
    std::size_t operator()(const LineKey& key) const { return static_cast<std::size_t>(key.a ^ (key.b << 1)); }
};

LineKey keyOf(std::string_view line)
{
    // The second hash from the line's two halves: independent of the
    // first, and as quick.
    const std::hash<std::string_view> hash;
    const std::size_t half = line.size() / 2;
    const std::uint64_t halves = static_cast<std::uint64_t>(hash(line.substr(0, half))) * 0x9E3779B97F4A7C15ULL
                                 + static_cast<std::uint64_t>(hash(line.substr(half)));
    return {static_cast<std::uint64_t>(hash(line)), halves ^ line.size()};
}

// The record files given, each opened once: a name that leads to a file
// given before (the same name twice, another name, a hard link) is read
// only under its first name. With a job, only that job's runs count.
struct Inputs {
    std::optional<std::string> job;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<RecordLines>> readers;
    std::vector<std::size_t> sameAs;  // the first name of the same file; its own index for a new one
};

// What the reading found besides the records.
struct Reading {
    std::vector<Skipped> skipped;
    std::vector<Skipped> fieldsSkipped;
    std::vector<std::string> fieldNames;  // beside fieldsSkipped
    std::unordered_set<LineKey, LineKeyHash> seen;
    std::size_t duplicates = 0;

    // False for a line met before: the same run copied into two files.
    bool firstTime(std::string_view line)
    {
        if (seen.insert(keyOf(line)).second)
            return true;
        ++duplicates;
        return false;
    }
    void noteFields(std::size_t file, std::size_t line, const DayRun& run)
    {
        for (const std::string& field : run.skippedFields) {
            fieldsSkipped.push_back({file, line});
            fieldNames.push_back(field);
        }
    }
};

// "durevu: Not a record, skipped: "a.jsonl" line 3; "b.jsonl" lines 1, 7."
// A file of another kind read by mistake names its first lines, not all.
// fields, when given, names the field of each line after its number.
std::string printSkipped(const std::string& title, const std::vector<std::string>& files,
                         const std::vector<Skipped>& skipped, const std::vector<std::string>& fields = {})
{
    constexpr std::size_t MaxNamed = 20;
    std::string text = title;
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
        if (!fields.empty())
            text += " (" + printEscaped(fields[k]) + ")";
        ++named;
    }
    if (skipped.size() > named)
        text += " and " + std::to_string(skipped.size() - named) + " more";
    return text + ".";
}

// The lines left out and the fields left out of the records that were
// read, each kind in one message; the last one names the outcome.
RunOutcome coutSkipped(const std::vector<std::string>& files, const Reading& reading)
{
    if (reading.skipped.empty())
        return failWith(RunOutcome::BadRecord, printSkipped("Field of an unexpected type, left out:", files,
                                                            reading.fieldsSkipped, reading.fieldNames));
    if (!reading.fieldsSkipped.empty())
        coutMessage(printSkipped("Field of an unexpected type, left out:", files, reading.fieldsSkipped,
                                 reading.fieldNames));
    return failWith(RunOutcome::BadRecord, printSkipped("Not a record, skipped:", files, reading.skipped));
}

constexpr const char* JobWord = "job=";

RunOutcome coutOpenFailure(const std::string& path)
{
    return failWith(RunOutcome::FileError, "File open failure: \"" + printEscaped(path) + "\".");
}

// Opens every record file, or names the first that cannot be.
RunOutcome openInputs(Inputs& inputs)
{
    for (std::size_t k = 0; k < inputs.names.size(); ++k) {
        inputs.readers.push_back(std::make_unique<RecordLines>());
        if (!inputs.readers.back()->open(inputs.names[k]))
            return coutOpenFailure(inputs.names[k]);
        std::size_t first = k;
        for (std::size_t n = 0; n < k && first == k; ++n)
            if (inputs.sameAs[n] == n && inputs.readers[n]->identity() == inputs.readers[k]->identity())
                first = n;
        inputs.sameAs.push_back(first);
    }
    return RunOutcome::Ok;
}

// The first pass over one file: the page takes every record; the table
// keeps where each lies. False when reading failed.
bool readFile(Inputs& inputs, std::size_t file, OutputKind kind, DayPage& page, std::vector<Place>& places,
              Reading& reading)
{
    RecordLines& lines = *inputs.readers[file];
    std::string_view line;
    std::uint64_t offset = 0;
    std::size_t number = 0;
    std::size_t lineCount = 0;
    const std::size_t skippedBefore = reading.skipped.size();
    const RecordDepth depth = kind == OutputKind::Csv ? RecordDepth::Time : RecordDepth::All;
    DayRun run;
    while (lines.next(line, offset, number)) {
        // A year of records takes a while: a signal ends it between two
        // lines (and the output's temporary file goes with it).
        Interrupt::endIfWaitEnds();
        ++lineCount;
        if (!lines.overlong() && isBlank(line))
            continue;
        if (lines.overlong() || !readDayRun(line, run, depth)) {
            reading.skipped.push_back({file, number});
            page.addSkipped(inputs.names[file], number);
            continue;
        }
        // The table knows a run's job only once it reads the whole record.
        if (kind == OutputKind::Html && inputs.job && run.job != *inputs.job)
            continue;
        if (!reading.firstTime(line))
            continue;
        reading.noteFields(file, number, run);
        for (const std::string& field : run.skippedFields)
            page.addSkippedField(inputs.names[file], number, field);
        if (kind == OutputKind::Csv)
            places.push_back({run.utcMs, offset, static_cast<std::uint32_t>(file),
                              static_cast<std::uint32_t>(line.size()), number});
        else
            page.add(run);
    }
    page.addFile(inputs.names[file], lineCount, reading.skipped.size() - skippedBefore);
    return !lines.failed();
}

// The table's second pass: the records in time order. False when a record
// file could not be read again (failed names it) or the output failed.
bool writeTable(Inputs& inputs, std::vector<Place>& places, Reading& reading, DayOutput& out,
                std::optional<std::size_t>& failed)
{
    std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.utcMs < b.utcMs; });
    bool written = out.write(printCsvHeader());
    std::string_view line;
    DayRun run;
    for (const Place& place : places) {
        Interrupt::endIfWaitEnds();
        if (!inputs.readers[place.file]->lineAt(place.offset, place.length, line)) {
            failed = place.file;
            return false;
        }
        // The first pass read only the time: a field of an unexpected kind
        // shows now.
        readDayRun(line, run);
        if (inputs.job && run.job != *inputs.job)
            continue;
        reading.noteFields(place.file, place.line, run);
        written = out.write(printCsvRows(run)) && written;
    }
    auto byPlace = [](const Skipped& a, const Skipped& b) { return a.file != b.file ? a.file < b.file : a.line < b.line; };
    std::vector<std::size_t> order(reading.fieldsSkipped.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return byPlace(reading.fieldsSkipped[a], reading.fieldsSkipped[b]);
    });
    Reading sorted;
    for (std::size_t k : order) {
        sorted.fieldsSkipped.push_back(reading.fieldsSkipped[k]);
        sorted.fieldNames.push_back(reading.fieldNames[k]);
    }
    reading.fieldsSkipped = std::move(sorted.fieldsSkipped);
    reading.fieldNames = std::move(sorted.fieldNames);
    return written;
}

// The output file and the record files from the command line; Ok, or the
// outcome of the message printed.
RunOutcome takeParameters(const ArgList& args, std::string& outputPath, OutputKind& kind, Inputs& inputs)
{
    auto at = std::next(args.begin());
    if (at == args.end())
        return coutMissingParameter(args, "<outputFile>");
    outputPath = *at++;
    const std::optional<OutputKind> found = kindOf(outputPath);
    if (!found) {
        return failWith(RunOutcome::BadParameter,
                        "Output file \"" + printEscaped(outputPath) + "\": Extension must be .csv or .html.");
    }
    kind = *found;
    // job=<job>: only the runs of that job (DUREVU_JOB).
    if (at != args.end() && at->rfind(JobWord, 0) == 0)
        inputs.job = at++->substr(std::string(JobWord).size());
    if (at == args.end())
        return coutMissingParameter(args, "<recordFile>");
    inputs.names.assign(at, args.end());
    if (const RunOutcome opened = openInputs(inputs); opened != RunOutcome::Ok)
        return opened;
    for (const std::string& path : inputs.names)
        if (sameFile(path, outputPath)) {
            return failWith(RunOutcome::BadParameter,
                            "Output file \"" + printEscaped(outputPath) + "\" is one of the record files.");
        }
    return RunOutcome::Ok;
}

}  // namespace

RunOutcome cmdReport(const ArgList& args, RunFacts::Notes&)
{
    std::string outputPath;
    OutputKind kind = OutputKind::Csv;
    Inputs inputs;
    if (const RunOutcome taken = takeParameters(args, outputPath, kind, inputs); taken != RunOutcome::Ok)
        return taken;
    DayOutput out;
    if (!out.create(outputPath))
        return coutOpenFailure(outputPath);

    DayPage page;
    std::vector<Place> places;
    Reading reading;
    for (std::size_t file = 0; file < inputs.names.size(); ++file) {
        if (inputs.sameAs[file] != file) {
            page.addSameFile(inputs.names[file], inputs.names[inputs.sameAs[file]]);
            continue;
        }
        if (!readFile(inputs, file, kind, page, places, reading))
            return coutOpenFailure(inputs.names[file]);
    }
    page.setDuplicates(reading.duplicates);
    bool written = true;
    if (kind == OutputKind::Csv) {
        std::optional<std::size_t> failed;
        written = writeTable(inputs, places, reading, out, failed);
        if (failed)
            return coutOpenFailure(inputs.names[*failed]);
    } else {
        written = page.writeTo(out);
    }
    if (!written || !out.commit())
        return failWith(RunOutcome::FileError, "File write failure: \"" + printEscaped(outputPath) + "\".");
    if (!reading.skipped.empty() || !reading.fieldsSkipped.empty())
        return coutSkipped(inputs.names, reading);
    return RunOutcome::Ok;
}
