// The runs as one page for a screen or an A4 printout: what needs a look
// first (failures with their message, devices programmed more than once, a
// plate after an upload that is not the file's, uploads refused or
// canceled, devices left in their program loader), then the counts per
// outcome with the uploads' yield, a chart per interface of its link's
// figures, a table per device with its runs in order, and the period, the
// hosts and the files read. Self-contained: inline CSS and SVG, no script,
// nothing loaded from elsewhere. Every text from a record is escaped.
//
// The page keeps what it shows: a small entry per run (its texts kept once
// each) and the sums per outcome and interface, not the records.
#pragma once

#include "Report/RecordReader.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class DayOutput;

class DayPage {
public:
    void add(const DayRun& run);
    // A file read: its name as given, its lines, and those that were no record.
    void addFile(const std::string& name, std::size_t lines, std::size_t skipped);
    // Writes the page; false when the output failed.
    bool writeTo(DayOutput& out);

private:
    using Id = std::uint32_t;  // a text kept once in texts; 0 is the empty text

    struct Entry {
        long long utcMs = 0;
        std::int32_t offset = 0;  // minutes
        std::int32_t status = -1;
        Id command = 0, outcome = 0, host = 0, file = 0, typeCode = 0, sha = 0, seconds = 0, message = 0;
        Id before = 0, after = 0;  // plate texts: 0 none, else the text ("no answer" for null)
        Id interface = 0, address = 0;
        bool afterMismatch = false;  // an upload's plate after is not the file's type code
        bool programmed = false;     // the upload wrote the firmware
        bool toLoader = false;       // the run left the device in its program loader
        bool toApplication = false;  // the run left it running its application
        Id who = 0;                  // operator, station and job, as one text
    };

    // An update run as one block: what it planned and what became of it.
    struct UpdateBlock {
        long long utcMs = 0;
        std::int32_t offset = 0;
        Id interface = 0, outcome = 0, who = 0;
        bool go = false;
        long long planned = 0, updated = 0;
        std::vector<std::string> failed, notAttempted;
    };

    struct Link {
        long long runs = 0, exchanges = 0, timeouts = 0, readAgain = 0, reopens = 0, stray = 0;
        long long slowestMs = -1;
    };

    struct File {
        std::string name;
        std::size_t lines = 0;
        std::size_t skipped = 0;
    };

    Id keep(const std::string& text);
    // The planned uploads of an update run, each as an upload run on its
    // device, and the run's block.
    void addUpdate(const DayRun& run, const Entry& runEntry);
    std::string updateSection() const;
    std::string whoCell(Id who) const;
    const std::string& text(Id id) const { return texts[id]; }

    std::vector<std::string> texts{std::string()};
    std::unordered_map<std::string, Id> ids;
    // Runs on one device (interface, address), and the runs without one.
    std::map<std::pair<std::string, std::string>, std::vector<Entry>> devices;
    std::vector<Entry> others;
    // The latest label each device showed (a scan, a typeplate run).
    std::map<std::pair<std::string, std::string>, std::string> labels;
    std::map<std::string, long long> outcomes;
    std::map<std::string, Link> links;
    std::map<std::string, long long> hosts;
    std::vector<File> files;
    std::vector<UpdateBlock> updateRuns;
    long long uploads = 0;
    long long uploadsGood = 0;
    long long runs = 0;
    long long first = 0, last = 0;
    int firstOffset = 0, lastOffset = 0;
};
