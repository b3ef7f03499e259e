// Intel HEX texts built in the tests of the firmware and its commands:
// single records with their checksums, whole texts from blocks of bytes,
// and the type plates the fixtures embed behind the marker.
#pragma once

#include "Support/HexText.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace hexfixture {

using Bytes = std::vector<std::uint8_t>;

// One record with its checksum and a line end: ":" count, address, type, data, checksum.
inline std::string record(int type, int offset, const Bytes& data)
{
    int sum = static_cast<int>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    std::string text = ":" + hex2(static_cast<int>(data.size())) + hex2(offset >> 8) + hex2(offset) + hex2(type);
    for (std::uint8_t byte : data) {
        text += hex2(byte);
        sum += byte;
    }
    return text + hex2(-sum) + "\n";
}

inline std::string eof()
{
    return ":00000001FF\n";
}

inline Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// n bytes counting up from `from` (modulo 256).
inline Bytes counting(int n, int from = 0)
{
    Bytes data(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(from + i);
    return data;
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Block {
    std::uint32_t address;
    Bytes data;
};

// HEX text for blocks of bytes: records of perLine bytes, an extended linear
// address record whenever the upper 16 bits change, records never crossing
// a 64 KiB page, an end-of-file record last.
inline std::string hexText(const std::vector<Block>& blocks, int perLine = 16)
{
    std::string text;
    long upper = -1;
    for (const Block& block : blocks) {
        std::size_t i = 0;
        while (i < block.data.size()) {
            const std::uint32_t address = block.address + static_cast<std::uint32_t>(i);
            if (static_cast<long>(address >> 16) != upper) {
                upper = address >> 16;
                text += record(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
            }
            std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(perLine), block.data.size() - i);
            n = std::min<std::size_t>(n, 0x10000 - (address & 0xFFFF));
            text += record(0, static_cast<int>(address & 0xFFFF),
                           Bytes(block.data.begin() + static_cast<long>(i),
                                 block.data.begin() + static_cast<long>(i + n)));
            i += n;
        }
    }
    return text + eof();
}

inline const std::string Marker = "VivEraz";

// Seven plate bytes: A90170 V1.0 B90060, the plate of most fixtures.
inline const Bytes PlateA90170 = {0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00, 0x60};

// The marker directly followed by a plate, as a firmware image carries it.
inline Bytes marked(const Bytes& plate)
{
    return concat({bytesOf(Marker), plate});
}

}  // namespace hexfixture
