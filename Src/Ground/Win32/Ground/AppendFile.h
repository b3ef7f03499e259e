// The file that Windows code of every layer appends to (the trace, the run
// record). Found only in the Windows build (Src/Ground/CMakeLists.txt).
#pragma once

#include "Ground/NativeHandle.h"

#include <cstddef>
#include <string>

// What an opened append file allows besides appending.
enum class AppendAccess {
    // Appending only: every write lands at the end as one piece, even when
    // two runs share the file.
    EndOnly,
    // Reading and writing anywhere, so that its owner can read the last
    // byte and cut a failed line off again; writes go where the file
    // pointer is, so the owner seeks to the end under its own lock.
    ReadAndCut,
};

// Opens path (UTF-8) for appending, creating it when missing. Shared with
// readers, writers and deletion, so that a user can watch it, or remove it,
// while a run writes; not inherited by child processes. NoFile when it
// cannot be opened.
FileHandle openForAppending(const std::string& path, AppendAccess access = AppendAccess::EndOnly);

// Writes all of data, again for what a partial write left; false when some
// of it could not be written.
bool writeAll(FileHandle file, const void* data, std::size_t size);

// Closes the file, if any, ignoring the result.
void closeQuietly(FileHandle file);
