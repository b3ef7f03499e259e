// Values to bytes and back: big-endian, two's complement.
#include "Formats/ByteCodec.h"

unsigned joinUInt(const UInt08* bytes, int count)
{
    unsigned value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 256u + bytes[i];
    return value;
}

int joinSInt(const UInt08* bytes, int width)
{
    unsigned value = joinUInt(bytes, width);
    if (width >= 1 && width <= 3) {
        // Width 1 with the byte FEh: the sign bit is 80h, so FFFFFF00h is ORed in and FFFFFFFEh,
        // or -2, results.
        const unsigned signBit = 1u << (8 * width - 1);
        if ((value & signBit) != 0)
            value |= ~((signBit << 1) - 1u);
    }
    // Conversion to int is modular: the pattern is kept as it is.
    return static_cast<int>(value);
}

bool disjoin(unsigned value, int width, ByteVector& bytes)
{
    if (width < 1 || width > 4)
        return false;
    // Width 4 holds every 32-bit value, and a shift by 32 bits would be undefined.
    if (width < 4 && value >= (1u << (8 * width)))
        return false;
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        bytes.push_back(static_cast<UInt08>(value >> shift));
    return true;
}

bool disjoin(int value, int width, ByteVector& bytes)
{
    if (width < 1 || width > 4)
        return false;
    if (width < 4) {
        // Width 1 gives 128, so -128 to 127 pass.
        const int limit = 1 << (8 * width - 1);
        if (value < -limit || value >= limit)
            return false;
    }
    const unsigned pattern = static_cast<unsigned>(value);
    // Without the mask the sign bits above the width would fail the range check of the unsigned
    // overload: -2 in width 1 goes on as FEh, not FFFFFFFEh.
    const unsigned mask = width == 4 ? ~0u : (1u << (8 * width)) - 1u;
    return disjoin(pattern & mask, width, bytes);
}
