// The trace file is written with one append per line and no buffering of
// our own: a run that is killed or crashes still leaves every line it got
// to, and two runs that share a file do not tear each other's lines.
//
// The trace must never change what happens on the bus, so it never waits:
// it is opened and written without blocking. A FIFO that nobody reads
// cannot be opened (the command runs without a trace), and a reader that
// falls a pipe's worth behind, or goes away, ends the trace rather than
// holding up an upload between two frames.
#include "Ground/Trace.h"

#include "Ground/EscapedText.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace Trace {

namespace {

int traceFd = -1;
std::chrono::steady_clock::time_point startTime;

void writeLine(std::string line)
{
    line.push_back('\n');
    // A trace that cannot be written must never change what the command
    // does or prints. After a failed write (a full disk, a reader that went
    // away or stopped reading) the lines that follow would only be a record
    // with a hole in it, so the trace ends there, quietly.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(traceFd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            stop();
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    struct tm utc;
    char text[32] = "";
    if (::gmtime_r(&now, &utc))
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

bool start(const std::string& file, std::string_view program, std::string_view version,
           const std::vector<std::string>& arguments)
{
    stop();
    // O_NONBLOCK stays set: a write to a pipe that is full fails with EAGAIN
    // instead of waiting for the reader. A terminal named as the trace must
    // not become the controlling terminal.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0)
        return false;
    traceFd = fd;
    startTime = std::chrono::steady_clock::now();
    std::string header = "# " + std::string(program) + " " + std::string(version) + " " + utcNow()
                         + " pid " + std::to_string(::getpid()) + ": " + std::string(program);
    for (const std::string& argument : arguments)
        header += " " + printEscaped(argument);
    writeLine(std::move(header));
    return true;
}

bool active()
{
    return traceFd >= 0;
}

void event(std::string_view text)
{
    if (traceFd < 0)
        return;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startTime).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.3f ", ms);
    writeLine(stamp + std::string(text));
}

void stop()
{
    if (traceFd >= 0)
        ::close(traceFd);
    traceFd = -1;
}

}  // namespace Trace
