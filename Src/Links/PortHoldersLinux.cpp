// The holders of a serial port on Linux, from /proc and the lock folders.
// Every file that cannot be read is passed over: a process that ended
// while we looked, a folder that this user may not read.
#include "Links/PortHolders.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The major numbers of pseudo-terminal slaves (Unix98: 136 to 143).
constexpr unsigned FirstPtsMajor = 136;
constexpr unsigned LastPtsMajor = 143;
// A lock file holds a process id, as ten digits or four raw bytes.
constexpr std::size_t LongestLockFile = 64;
// The bounds keep a strange /proc (a fake, a system with millions of
// descriptors) from being walked for long.
constexpr int MostProcesses = 1 << 20;
constexpr int MostDescriptors = 1 << 16;

// Two names of one port: the same character device (a node, a bind mount
// of it, a second node with its numbers), or the same file.
bool samePort(const struct stat& a, const struct stat& b)
{
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The pseudo-terminal's number when the node is a slave of one.
std::optional<unsigned> ptsIndex(const struct stat& node)
{
    if (!S_ISCHR(node.st_mode))
        return std::nullopt;
    const unsigned major = ::major(node.st_rdev);
    if (major < FirstPtsMajor || major > LastPtsMajor)
        return std::nullopt;
    return (major - FirstPtsMajor) * 256 + ::minor(node.st_rdev);
}

bool isNumber(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// True when the descriptor is a pseudo-terminal master of the given
// number: its fdinfo names the index.
bool isMasterOf(const fs::path& fdInfo, unsigned index)
{
    std::ifstream in(fdInfo);
    std::string line;
    for (int lines = 0; lines < 64 && std::getline(in, line); ++lines)
        if (line.rfind("tty-index:", 0) == 0)
            return std::strtoul(line.c_str() + 10, nullptr, 10) == index;
    return false;
}

// A process that holds the port open. stat follows the descriptor's link
// to the file it stands for without opening it.
bool heldByProcess(const fs::path& proc, const struct stat& node)
{
    const std::optional<unsigned> pts = ptsIndex(node);
    std::error_code error;
    int processes = 0;
    for (fs::directory_iterator entry(proc, error), end; !error && entry != end && processes < MostProcesses;
         entry.increment(error), ++processes) {
        const std::string pid = entry->path().filename().string();
        if (!isNumber(pid))
            continue;
        bool holds = false;
        bool isFarEnd = false;
        std::error_code fdError;
        int descriptors = 0;
        for (fs::directory_iterator fd(entry->path() / "fd", fdError), fdEnd;
             !fdError && fd != fdEnd && descriptors < MostDescriptors; fd.increment(fdError), ++descriptors) {
            struct stat held {};
            if (::stat(fd->path().c_str(), &held) != 0)
                continue;
            if (samePort(held, node))
                holds = true;
            else if (pts && S_ISCHR(held.st_mode)
                     && isMasterOf(entry->path() / "fdinfo" / fd->path().filename(), *pts))
                isFarEnd = true;
        }
        if (holds && !isFarEnd)
            return true;
    }
    return false;
}

// A lock on the node's inode in the kernel's list. A line reads
// "1: FLOCK  ADVISORY  WRITE 1234 00:05:123 0 EOF" (a waiting lock has
// "->" behind the number); the device numbers are hex, the inode decimal.
bool lockedInKernel(const fs::path& locks, const struct stat& node)
{
    std::ifstream in(locks);
    std::string line;
    for (int lines = 0; lines < MostDescriptors && std::getline(in, line); ++lines) {
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            unsigned long major = 0;
            unsigned long minor = 0;
            unsigned long long inode = 0;
            char rest = 0;
            if (std::sscanf(word.c_str(), "%lx:%lx:%llu%c", &major, &minor, &inode, &rest) != 3)
                continue;
            if (::makedev(major, minor) == node.st_dev && inode == node.st_ino)
                return true;
            break;
        }
    }
    return false;
}

// The process id in a lock file: ASCII digits (with spaces and a line end
// around them), or the four raw bytes that older programs write.
std::optional<long> lockFilePid(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(LongestLockFile, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    if (first != std::string::npos && last != std::string::npos && first <= last) {
        const std::string digits = text.substr(first, last - first + 1);
        if (isNumber(digits) && digits.size() <= 10)
            return std::atol(digits.c_str());
    }
    if (text.size() == 4) {
        std::int32_t pid = 0;
        for (int k = 3; k >= 0; --k)
            pid = pid * 256 + static_cast<unsigned char>(text[static_cast<std::size_t>(k)]);
        return pid;
    }
    return std::nullopt;
}

bool isAlive(long pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// A lock file with a live process for the node's name, or for the kernel's
// name behind a link to it (the name other programs lock by).
bool lockedByFile(const std::vector<std::string>& lockDirs, const std::string& path)
{
    std::set<std::string> names{fs::path(path).filename().string()};
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    if (!error)
        names.insert(real.filename().string());
    for (const std::string& dir : lockDirs)
        for (const std::string& name : names) {
            const std::optional<long> pid = lockFilePid(fs::path(dir) / ("LCK.." + name));
            if (pid && isAlive(*pid))
                return true;
        }
    return false;
}

}  // namespace

PortUse lookForHolders(const std::string& path, const HolderRoots& roots)
{
    struct stat node {};
    if (path.empty())
        return PortUse::Gone;
    if (::stat(path.c_str(), &node) != 0)
        return errno == EACCES ? PortUse::NoAccess : PortUse::Gone;
    if (heldByProcess(roots.proc, node) || lockedInKernel(fs::path(roots.proc) / "locks", node)
        || lockedByFile(roots.lockDirs, path))
        return PortUse::InUse;
    if (::access(path.c_str(), R_OK | W_OK) != 0)
        return errno == EACCES || errno == EPERM || errno == EROFS ? PortUse::NoAccess : PortUse::Failed;
    return PortUse::Free;
}
