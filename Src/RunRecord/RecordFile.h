// The report file: opened for appending at the start of a run, one whole
// line appended at its end under an exclusive lock on the file, so that runs
// sharing one file never mix their lines. A write that fails part way is cut
// off again; where that cannot be done, the next line begins on a line of
// its own, so that only the damaged line is lost. Each platform has its own
// source.
#pragma once

#include "Ground/NativeHandle.h"

#include <chrono>
#include <string>

class RecordFile {
public:
    // Another run holds the lock for the time of one write; a run that
    // cannot have it in this time says so rather than wait for ever.
    static constexpr std::chrono::milliseconds LockWait{5000};

    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Opens for appending, creating the file when it is missing, without
    // waiting for anything. Only a regular file or the null device (written
    // without a lock) is taken; a FIFO, a terminal or another device is not.
    bool open(const std::string& path);
    // Writes the line (line end included) as one piece while holding the
    // lock; false when any of it could not be written, or when the lock
    // could not be had within LockWait. SIGINT, SIGTERM and SIGHUP wait
    // until the line is written (on POSIX systems; a console event is
    // noted by its own thread and acted on by the caller).
    bool append(const std::string& line);
    void close();

private:
    FileHandle handle = NoFile;
    bool plain = false;  // a regular file, not the null device
};
