// The one bounds check of the program's containers.
#pragma once

#include <cstddef>

// Writes the broken precondition to standard error and aborts.
[[noreturn]] void failIndexCheck();

// Stops the program unless 0 <= index < size. An index outside is a
// programming error; it stops the program in every build, not only where
// assert is compiled in, because a wrong byte written to a device is worse
// than a stop.
inline void checkIndex(int index, std::size_t size)
{
    if (index < 0 || static_cast<std::size_t>(index) >= size)
        failIndexCheck();
}
