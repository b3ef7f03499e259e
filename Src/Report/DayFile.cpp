// The report's output file as every platform writes it: the temporary name
// beside the final one, the buffer, and the rename that makes it whole.
#include "Report/DayFile.h"

#include "Ground/Rename.h"

#include <filesystem>

namespace {

constexpr std::size_t BufferSize = 1 << 16;

// As many links in a row as a POSIX system follows.
constexpr int MaxLinks = 40;

std::filesystem::path pathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string textOf(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The file a user means by an output name that is a symbolic link: its
// target, followed link by link (a relative target from the link's own
// folder), also when the last target does not exist yet. Replacing the
// link itself would leave the page it points to as it was.
std::string followedLinks(const std::string& path)
{
    std::filesystem::path at = pathOf(path);
    for (int hop = 0; hop < MaxLinks; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, error)) || error)
            break;
        const std::filesystem::path target = std::filesystem::read_symlink(at, error);
        if (error)
            break;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return textOf(at);
}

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
    finalPath = followedLinks(path);
    const std::size_t end = folderEnd(finalPath);
    const std::string folder = end == std::string::npos ? std::string() : finalPath.substr(0, end + 1);
    const std::string name = end == std::string::npos ? finalPath : finalPath.substr(end + 1);
    // Before the file exists: from then on a signal is only noted, and it
    // ends the run where the run looks for it, with the file removed.
    removeOnSignal.emplace([this] { discard(); });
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
            break;
    }
    removeOnSignal.reset();
    return false;
}

bool DayOutput::write(const char* data, std::size_t size)
{
    if (handle == NoFile || failed)
        return false;
    buffer.append(data, size);
    if (buffer.size() < BufferSize)
        return true;
    // A long page is written in many pieces: a signal ends it between two.
    Interrupt::endIfWaitEnds();
    return flushBuffer();
}

bool DayOutput::commit()
{
    if (handle == NoFile)
        return false;
    bool whole = flushBuffer();
    whole = closeFile() && whole;
    if (whole && renameFile(tempPath, finalPath) != RenameOutcome::Failed) {
        tempPath.clear();
        removeOnSignal.reset();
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
    // Last: a signal's cleanup runs this, and nothing may follow the end
    // of its guard.
    removeOnSignal.reset();
}
