// The files of `durevu report`: record files read in pieces (and again at a
// line's place, for the table in time order), and the output written to a
// temporary file beside its name that takes the name only when it is whole,
// so that a failed run never leaves half a page. What the platforms share is
// in DayFile.cpp; each has its own source for the rest (DayFilePosix.cpp,
// DayFileWin32.cpp).
#pragma once

#include "Ground/Interrupt.h"
#include "Ground/NativeHandle.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Where a file lies on its system (device and inode, or volume and file
// index): two names of one file, a hard link included, have the same.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

class DayInput {
public:
    DayInput() = default;
    ~DayInput();
    DayInput(const DayInput&) = delete;
    DayInput& operator=(const DayInput&) = delete;

    // Opens an existing file for reading, without waiting for anything;
    // false for a missing file, one that may not be read, a folder, and
    // anything that could keep a read waiting (a FIFO, a terminal, a
    // device other than the null device).
    bool open(const std::string& path);
    // The open file's identity.
    const FileIdentity& identity() const { return id; }
    // Up to size bytes into buffer: their count, 0 at the end, -1 on a
    // failure.
    long long read(char* buffer, std::size_t size);
    // Up to size bytes from offset: their count, fewer only at the end of
    // the file, -1 on a failure.
    long long readAt(std::uint64_t offset, char* buffer, std::size_t size);
    void close();

private:
    // Per platform: one read of up to size bytes from offset, as the system
    // gives it: their count, 0 at the end, -1 on a failure.
    long long readSomeAt(std::uint64_t offset, char* buffer, std::size_t size);

    FileHandle handle = NoFile;
    FileIdentity id;
};

class DayOutput {
public:
    DayOutput() = default;
    ~DayOutput();  // removes a temporary file that was not committed
    DayOutput(const DayOutput&) = delete;
    DayOutput& operator=(const DayOutput&) = delete;

    // Creates a new temporary file in the folder of the file that path
    // names: of path itself, or of the file its symbolic links lead to (a
    // dangling link's target is made); false when none can be made there.
    // Until commit, SIGINT, SIGTERM and SIGHUP remove the temporary file
    // before they end the run.
    bool create(const std::string& path);
    // Appends; false once any write failed (later writes then do nothing).
    bool write(const char* data, std::size_t size);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    // Closes the temporary file and gives it the final name, replacing a
    // file of that name; false (and the temporary file removed) on any
    // failure on the way.
    bool commit();

private:
    void discard();

    // Per platform:
    // The path's folder ends behind this separator (npos: no folder).
    static std::size_t folderEnd(const std::string& path);
    // The number of this process, which sets this run's temporary names
    // apart from another's.
    static std::string processNumber();
    // Makes candidate as a new file (never opens one that is there) and
    // holds it; taken says that a file of that name was in the way.
    bool makeNew(const std::string& candidate, bool& taken);
    bool flushBuffer();
    // Closes the file; false when the close failed.
    bool closeFile();
    void removeTemporary();

    FileHandle handle = NoFile;
    std::optional<Interrupt::Guard> removeOnSignal;
    std::string finalPath;
    std::string tempPath;
    std::string buffer;
    bool failed = false;
};
