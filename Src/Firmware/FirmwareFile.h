// A firmware file opened for reading: the platform's file calls behind one
// small interface. One source file per platform implements it
// (FirmwareFilePosix.cpp, FirmwareFileWin32.cpp); CMake picks the file.
#pragma once

#include "Ground/NativeHandle.h"
#include "Ground/Sha256.h"

#include <cstddef>
#include <memory>
#include <string>

class FirmwareFile {
public:
    FirmwareFile() = default;
    // Closes the file.
    ~FirmwareFile();
    FirmwareFile(const FirmwareFile&) = delete;
    FirmwareFile& operator=(const FirmwareFile&) = delete;

    // Opens path for reading without waiting for anything: a FIFO without a
    // writer, or a line without carrier, opens at once (a FIFO without a
    // writer then reads as empty). Reads wait as usual afterwards. path is
    // UTF-8 on every platform. False
    // when the file cannot be opened; the file stays closed then.
    bool open(const char* path);

    // The length of a regular file as it reports it when opened; -1 for
    // anything else (a pipe, a device) and for a file that reports 0, as the
    // kernel's own files do whatever they hold: those are read to their end.
    long length() const { return reported; }

    // Reads up to size bytes, fewer only at the end of the file: the number
    // read, or -1 after a read error (a directory, for one).
    long read(char* buffer, std::size_t size);

    // From now on every byte read also goes into the file's SHA-256. Only a
    // run that keeps a record asks for it: the hashing costs more than the
    // reading.
    void takeDigest() { hash = std::make_unique<Sha256>(); }
    // The SHA-256 of every byte read since takeDigest, in hex: of the whole
    // file once it was read to its end; empty without takeDigest. A file is
    // read once, so a pipe or a file that changes gets the digest of the
    // bytes that were loaded.
    std::string digest() { return hash ? hash->hexDigest() : std::string(); }

private:
    std::unique_ptr<Sha256> hash;
    FileHandle handle = NoFile;
    long reported = -1;
};
