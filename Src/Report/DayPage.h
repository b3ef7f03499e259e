// The runs as one page for a screen or an A4 printout: what needs a look
// first (failures with their message, devices programmed more than once, a
// plate after an upload that is not the file's, uploads refused or
// canceled, devices left in their program loader, lines and fields that
// were left out), then what each device holds now, the counts per outcome
// with the uploads' yield, one row per update run, a chart per interface of its link's figures, a
// table per device with its last runs, and the hosts and the files read.
// Self-contained: inline CSS and SVG, no script, nothing loaded from
// elsewhere. Every text from a record is escaped.
//
// The page keeps what it shows: a small entry per run (its texts kept once
// each) and the sums per outcome and interface, not the records. It stays a
// page at any span: the lists are bounded, each with the count of what it
// leaves to the table (.csv), which holds every run.
#pragma once

#include "Report/RecordReader.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class DayOutput;
class PageWriter;

class DayPage {
public:
    void add(const DayRun& run);
    // A file read: its name as given, its lines, and those that were no record.
    void addFile(const std::string& name, std::size_t lines, std::size_t skipped);
    // A name given for a file already read under another.
    void addSameFile(const std::string& name, const std::string& first);
    // A line that was no record; a field of an unexpected kind left out.
    void addSkipped(const std::string& file, std::size_t line);
    void addSkippedField(const std::string& file, std::size_t line, const std::string& field);
    // Lines left out for being the copy of one read before.
    void setDuplicates(std::size_t count) { duplicates = count; }
    // Writes the page; false when the output failed.
    bool writeTo(DayOutput& out);

private:
    using Id = std::uint32_t;  // a text kept once in texts; 0 is the empty text
    using DeviceKey = std::pair<std::string, std::string>;  // interface, address

    struct Entry {
        long long utcMs = 0;
        std::int32_t offset = 0;  // minutes
        std::int32_t status = -1;
        Id command = 0, outcome = 0, host = 0, operatorName = 0, file = 0, typeCode = 0, sha = 0, seconds = 0,
           message = 0;
        Id before = 0, after = 0;  // plate texts: 0 none, else the text ("no answer" for null)
        Id plateNow = 0;           // the plate the device was last seen with in this run
        Id interface = 0, address = 0;
        bool offsetRecorded = false;
        bool afterMismatch = false;  // an upload's plate after is not the file's type code
        bool programmed = false;     // the upload wrote the firmware
        bool toLoader = false;       // the run left the device in its program loader
        bool toApplication = false;  // the run left it running its application
        Id where = 0;                // station and job, as one text
    };

    // An update run as one block: what it planned and what became of it.
    struct UpdateBlock {
        long long utcMs = 0;
        std::int32_t offset = 0;
        bool offsetRecorded = false;
        Id interface = 0, outcome = 0, who = 0;  // who: operator, station and job, as one text
        bool go = false;
        long long planned = 0, updated = 0;
        std::vector<std::string> failed, notAttempted;
    };

    struct Link {
        long long runs = 0, exchanges = 0, timeouts = 0, readAgain = 0, reopens = 0, stray = 0;
        long long silent = 0;  // a scan's addresses that did not answer
        long long slowestMs = -1;
    };

    struct File {
        std::string name;
        std::size_t lines = 0;
        std::size_t skipped = 0;
        std::string sameAs;  // the name it was read under, when given twice
    };

    struct LineNote {
        std::string file;
        std::size_t line = 0;
        std::string field;  // empty for a line that was no record
    };

    struct Flagged {
        const Entry* entry;
        const DeviceKey* device;  // null for a run without a device
    };

    // What needs a look, gathered from the entries.
    struct Flags {
        std::vector<Flagged> failures, refusals, mismatches;
        std::vector<std::pair<const DeviceKey*, std::vector<const Entry*>>> repeated;
        std::vector<std::pair<const DeviceKey*, const Entry*>> inLoader;
        bool any() const;
    };

    Id keep(const std::string& text);
    const std::string& text(Id id) const { return texts[id]; }
    void fillTexts(Entry& entry, const DayRun& run);
    void fillPlaces(Entry& entry, const DayRun& run);
    void count(const DayRun& run, const Entry& entry);
    // The planned uploads of an update run, each as an upload run on its
    // device, and the run's block.
    void addUpdate(const DayRun& run, const Entry& runEntry);
    void addUpdateDevice(const DayRun& run, const DayUpdateDevice& device, const Entry& runEntry);
    Flags collectFlags() const;

    void writeHeader(PageWriter& page) const;
    void writeAttention(PageWriter& page, const Flags& flags) const;
    void writeFlagged(PageWriter& page, const char* id, const char* title, const std::vector<Flagged>& list,
                      bool withPlates) const;
    void writeRepeated(PageWriter& page, const Flags& flags) const;
    void writeInLoader(PageWriter& page, const Flags& flags) const;
    void writeLeftOut(PageWriter& page) const;
    void writeHoldings(PageWriter& page) const;
    void writeOutcomes(PageWriter& page) const;
    void writeUpdates(PageWriter& page) const;
    void writeLinks(PageWriter& page) const;
    void writeDevices(PageWriter& page) const;
    void writeOthers(PageWriter& page) const;
    void writeRunRow(PageWriter& page, const Entry& entry, bool withInterface) const;
    void writeFooter(PageWriter& page) const;
    std::string deviceCell(const DeviceKey* device, const Entry& entry) const;
    // The host that ran it and, where recorded, the operator.
    std::string whoCell(const Entry& entry) const;
    // A run's station and job, or an update's operator, station and job,
    // under the cell's own text.
    std::string tagOf(Id tag) const;

    std::vector<std::string> texts{std::string()};
    std::unordered_map<std::string, Id> ids;
    // Runs on one device (interface, address), and the runs without one.
    std::map<DeviceKey, std::vector<Entry>> devices;
    std::vector<Entry> others;
    // The latest label each device showed or was given (a scan, a typeplate
    // run, a write to its label): when, and the label (" " for an empty one).
    std::map<DeviceKey, std::pair<long long, Id>> labels;
    std::map<std::string, long long> outcomes;
    std::map<std::string, Link> links;
    std::map<std::string, long long> hosts;
    std::vector<File> files;
    std::vector<UpdateBlock> updateRuns;
    std::vector<LineNote> leftOut;
    std::size_t linesLeftOut = 0, fieldsLeftOut = 0;
    std::size_t duplicates = 0;
    bool offsetMissing = false;
    long long uploads = 0;
    long long uploadsGood = 0;
    long long runs = 0;
    long long first = 0, last = 0;
    int firstOffset = 0, lastOffset = 0;
};
