// The report's output file as every platform writes it: the temporary name
// beside the final one, the buffer, and the rename that makes it whole.
#include "Report/DayFile.h"

#include "Ground/Rename.h"

namespace {

constexpr std::size_t BufferSize = 1 << 16;

}  // namespace

DayInput::~DayInput()
{
    close();
}

long long DayInput::readAt(std::uint64_t offset, char* buffer, std::size_t size)
{
    if (handle == NoFile)
        return -1;
    std::size_t done = 0;
    while (done < size) {
        const long long n = readSomeAt(offset + done, buffer + done, size - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

DayOutput::~DayOutput()
{
    discard();
}

bool DayOutput::create(const std::string& path)
{
    discard();
    finalPath = path;
    const std::size_t end = folderEnd(path);
    const std::string folder = end == std::string::npos ? std::string() : path.substr(0, end + 1);
    const std::string name = end == std::string::npos ? path : path.substr(end + 1);
    // A handful of names is plenty: only a leftover of this very process
    // number can be in the way.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = folder + "." + name + "." + processNumber() + "-" + std::to_string(attempt) + ".tmp";
        bool taken = false;
        if (makeNew(candidate, taken)) {
            tempPath = candidate;
            failed = false;
            buffer.clear();
            buffer.reserve(BufferSize);
            return true;
        }
        if (!taken)
            return false;
    }
    return false;
}

bool DayOutput::write(const char* data, std::size_t size)
{
    if (handle == NoFile || failed)
        return false;
    buffer.append(data, size);
    return buffer.size() < BufferSize || flushBuffer();
}

bool DayOutput::commit()
{
    if (handle == NoFile)
        return false;
    bool whole = flushBuffer();
    whole = closeFile() && whole;
    if (whole && renameFile(tempPath, finalPath) != RenameOutcome::Failed) {
        tempPath.clear();
        return true;
    }
    discard();
    return false;
}

void DayOutput::discard()
{
    closeFile();
    if (!tempPath.empty())
        removeTemporary();
    tempPath.clear();
}
