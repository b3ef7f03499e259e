// The trace file on Windows: the append-only file (Ground/AppendFile.h),
// each event written in one piece.
#include "Ground/TracePlatform.h"

#include "Ground/AppendFile.h"

#include <windows.h>

namespace Trace::Platform {

namespace {

FileHandle traceFile = NoFile;

}  // namespace

bool open(const std::string& file)
{
    close();
    traceFile = openForAppending(file);
    return traceFile != NoFile;
}

bool isOpen()
{
    return traceFile != NoFile;
}

bool append(const std::string& text)
{
    return writeAll(traceFile, text.data(), text.size());
}

void close()
{
    closeQuietly(traceFile);
    traceFile = NoFile;
}

long long processId()
{
    return static_cast<long long>(::GetCurrentProcessId());
}

}  // namespace Trace::Platform
