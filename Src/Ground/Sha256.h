// The SHA-256 digest of a byte sequence, fed in pieces: the record of a run
// names a firmware file by it, so that two files of one name can be told
// apart afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    Sha256();
    void add(const void* bytes, std::size_t size);
    // The digest of everything added, as 64 lower-case hex digits. Ends the
    // hashing: nothing may be added afterwards.
    std::string hexDigest();

private:
    void block(const std::uint8_t* data);

    std::array<std::uint32_t, 8> state;
    std::array<std::uint8_t, 64> pending{};
    std::size_t pendingSize = 0;
    std::uint64_t totalBytes = 0;
};
