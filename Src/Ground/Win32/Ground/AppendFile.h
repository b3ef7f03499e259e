// The file that Windows code of every layer appends to (the trace, the run
// record). Found only in the Windows build (Src/Ground/CMakeLists.txt).
#pragma once

#include "Ground/NativeHandle.h"

#include <string>

// Opens path (UTF-8) for appending only, creating it when missing: every
// write lands at the end as one piece even when two runs share the file.
// Shared with readers, writers and deletion, so that a user can watch it,
// or remove it, while a run writes; not inherited by child processes.
// NoFile when it cannot be opened.
FileHandle openForAppending(const std::string& path);
