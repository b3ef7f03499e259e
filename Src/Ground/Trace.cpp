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
#include "Ground/TracePlatform.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace Trace {

namespace {

std::chrono::steady_clock::time_point startTime;

void writeLine(std::string line)
{
    line.push_back('\n');
    // A trace that cannot be written must never change what the command
    // does or prints. After a failed write (a full disk, a reader that went
    // away or stopped reading) the lines that follow would only be a record
    // with a hole in it, so the trace ends there, quietly.
    if (!Platform::append(line))
        stop();
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32] = "";
    if (Platform::utcTime(now, utc))
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

bool start(const std::string& file, std::string_view program, std::string_view version,
           const std::vector<std::string>& arguments)
{
    stop();
    if (!Platform::open(file))
        return false;
    startTime = std::chrono::steady_clock::now();
    std::string header = "# " + std::string(program) + " " + std::string(version) + " " + utcNow()
                         + " pid " + std::to_string(Platform::processId()) + ": " + std::string(program);
    for (const std::string& argument : arguments)
        header += " " + printEscaped(argument);
    writeLine(std::move(header));
    return true;
}

bool active()
{
    return Platform::isOpen();
}

void event(std::string_view text)
{
    if (!Platform::isOpen())
        return;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startTime).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.3f ", ms);
    writeLine(stamp + std::string(text));
}

void stop()
{
    Platform::close();
}

}  // namespace Trace
