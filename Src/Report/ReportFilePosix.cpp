// Appending with O_APPEND under flock: the lock keeps a second run from
// writing between the pieces of a line that one write could not take whole.
#include "Report/ReportFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

ReportFile::~ReportFile()
{
    close();
}

bool ReportFile::open(const std::string& path)
{
    close();
    handle = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    return handle >= 0;
}

bool ReportFile::append(const std::string& line)
{
    if (handle < 0)
        return false;
    int locked;
    do
        locked = ::flock(handle, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return false;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(handle, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::flock(handle, LOCK_UN);
    return done == line.size();
}

void ReportFile::close()
{
    if (handle >= 0)
        ::close(handle);
    handle = -1;
}
