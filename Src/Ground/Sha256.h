// The SHA-256 digest of a byte sequence, fed in pieces: the record of a run
// names a firmware file by it, so that two files of one name can be told
// apart afterwards. The rounds are the system's crypto library's (libcrypto
// on POSIX, CNG on Windows: Sha256Posix.cpp, Sha256Win32.cpp), which use the
// processor's SHA instructions where it has them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const void* bytes, std::size_t size);
    // The digest of everything added, as 64 lower-case hex digits. Ends the
    // hashing: nothing may be added afterwards.
    std::string hexDigest();

private:
    // The library's hashing state, which only the platform's file knows.
    struct State;
    std::unique_ptr<State> state;
};
