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
    return handle != -1;
}

bool ReportFile::append(const std::string& line)
{
    if (handle == -1)
        return false;
    const int fd = static_cast<int>(handle);
    int locked;
    do
        locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return false;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::flock(fd, LOCK_UN);
    return done == line.size();
}

void ReportFile::close()
{
    if (handle != -1)
        ::close(static_cast<int>(handle));
    handle = -1;
}
