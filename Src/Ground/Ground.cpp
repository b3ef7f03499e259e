// The printed line: every message of the program goes through it, so that a
// standard output that fails is noticed in one place.
#include "Ground/Ground.h"

#include "Ground/Console.h"
#include "Ground/RunLog.h"

#include <cerrno>
#include <iostream>

namespace {

// The first failure is the one worth reporting; what follows it is its echo.
int outputError = 0;
// Whether the last text printed left a line open.
bool lineOpen = false;

}  // namespace

void coutText(const std::string& text)
{
    RunLog::printed(text);
    if (outputError != 0)
        return;
    // The stream tells only that it failed; the write that failed left its
    // reason in errno, and nothing between it and this check touches errno.
    errno = 0;
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
    if (!std::cout)
        outputError = Console::writeFailure(errno);
    if (!text.empty())
        lineOpen = text.back() != '\n';
}

void coutLine(const std::string& text)
{
    // The line and its end go out together, never a line without its end.
    coutText(text + '\n');
}

void coutMessage(const std::string& text)
{
    coutLine(std::string(ProgramName) + ": " + text);
}

int coutError()
{
    return outputError;
}

bool coutFailed()
{
    return outputError != 0;
}

void endOpenLine()
{
    if (lineOpen)
        coutLine("");
}
