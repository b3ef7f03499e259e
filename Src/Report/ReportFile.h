// The report file: opened for appending at the start of a run, one whole
// line appended at its end under an exclusive lock on the file, so that runs
// sharing one file never mix their lines. Each platform has its own source.
#pragma once

#include <cstdint>
#include <string>

class ReportFile {
public:
    ReportFile() = default;
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // Opens for appending, creating the file when it is missing.
    bool open(const std::string& path);
    // Writes the line (line end included) as one piece while holding the
    // lock; false when any of it could not be written.
    bool append(const std::string& line);
    void close();

private:
    // A descriptor, or a HANDLE on Windows; -1 when closed.
    std::intptr_t handle = -1;
};
