// The byte layout of values on the bus, which the read and write commands
// must agree on.
#pragma once

#include "Ground/Ground.h"

// Byte layout of values on the bus: big-endian, two's complement.

// The count bytes as one unsigned number, most significant first (modulo 2^32).
unsigned joinUInt(const UInt08* bytes, int count);
// The width bytes as a two's-complement number: widths 1..3 are
// sign-extended from their top bit, width 4 is taken as the 32-bit pattern.
int joinSInt(const UInt08* bytes, int width);
// Appends the width (1..4) low bytes of value, most significant first, when
// the value fits that many bytes; otherwise appends nothing and fails.
bool disjoin(unsigned value, int width, ByteVector& bytes);
// The same for a value in the two's-complement range of the width.
bool disjoin(int value, int width, ByteVector& bytes);
