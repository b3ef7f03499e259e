// The firmware the upload benchmarks write: a HEX text of any size in
// 32-byte records from 000000h, with the plate of V1.1 of A90170/B90060
// inside, so that it is newer than what the simulated device runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

inline std::string hex2(int value)
{
    static const char Digits[] = "0123456789ABCDEF";
    return {Digits[(value >> 4) & 0xF], Digits[value & 0xF]};
}

// The HEX text of `bytes` bytes (a multiple of 32); image receives them.
// Above 64 KiB an extended linear address record starts each 64 KiB.
// version: the plate's version byte (major and minor digit), V1.1 unless given.
inline std::string firmwareHex(int bytes, std::vector<std::uint8_t>& image, std::uint8_t version = 0x11)
{
    image.resize(static_cast<std::size_t>(bytes));
    for (int i = 0; i < bytes; ++i)
        image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    const std::uint8_t plate[] = {'V', 'i', 'v', 'E', 'r', 'a', 'z', 0xA9, 0x01, 0x70, version, 0xB9, 0x00, 0x60};
    std::copy(plate, plate + sizeof plate, image.begin() + 0x200);
    std::string text;
    for (int at = 0; at < bytes; at += 32) {
        if (at % 0x10000 == 0 && at > 0) {
            const int upper = at >> 16;
            text += ":02000004" + hex2(upper >> 8) + hex2(upper) + hex2(-(2 + 4 + (upper >> 8) + upper)) + "\n";
        }
        const int offset = at & 0xFFFF;
        int sum = 32 + (offset >> 8) + (offset & 0xFF);
        std::string line = ":20" + hex2(offset >> 8) + hex2(offset) + "00";
        for (int i = 0; i < 32; ++i) {
            line += hex2(image[static_cast<std::size_t>(at + i)]);
            sum += image[static_cast<std::size_t>(at + i)];
        }
        text += line + hex2(-sum) + "\n";
    }
    return text + ":00000001FF\n";
}
