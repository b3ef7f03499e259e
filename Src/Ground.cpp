// The printed line: every message of the program goes through it.
#include "Ground.h"

#include <iostream>

namespace {

// Whether the last thing printed left a line open.
bool lineOpen = false;

}  // namespace

void coutLine(const std::string& text)
{
    std::cout << text << '\n' << std::flush;
    lineOpen = false;
}

void coutPart(const std::string& text)
{
    std::cout << text << std::flush;
    lineOpen = !text.empty() || lineOpen;
}

void endOpenLine()
{
    if (lineOpen)
        coutLine("");
}
