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
#include "Ground/UtcTime.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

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

bool typedAsItIs(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || std::string_view("%+,-./:=@_").find(c) != std::string_view::npos;
}

bool controlByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// One argument as a POSIX shell reads it back, so that the header can be
// pasted to run the command again and stays one line: a word of harmless
// characters as it is, anything else in single quotes, and a word with
// control bytes in dollar-single quotes with each of them as three octal
// digits (a hex escape could swallow a hex digit that follows it).
std::string shellWord(const std::string& argument)
{
    if (!argument.empty() && std::all_of(argument.begin(), argument.end(), typedAsItIs))
        return argument;
    if (std::none_of(argument.begin(), argument.end(), controlByte)) {
        std::string word = "'";
        for (const char c : argument)
            word += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return word + "'";
    }
    std::string word = "$'";
    for (const char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        if (controlByte(c)) {
            word += '\\';
            for (const int shift : {6, 3, 0})
                word += static_cast<char>('0' + ((byte >> shift) & 7));
        } else {
            if (c == '\'' || c == '\\')
                word += '\\';
            word += c;
        }
    }
    return word + "'";
}

}  // namespace

bool start(const std::string& file, std::string_view program, std::string_view version,
           const std::vector<std::string>& arguments)
{
    stop();
    if (!Platform::open(file))
        return false;
    startTime = std::chrono::steady_clock::now();
    std::string header = "# " + std::string(program) + " " + std::string(version) + " " + printUtcTime(std::chrono::system_clock::now(), UtcPrecision::Seconds)
                         + " pid " + std::to_string(Platform::processId()) + ": " + std::string(program);
    for (const std::string& argument : arguments)
        header += " " + shellWord(argument);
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
