// The printed line: every message of the program goes through it.
#include "Ground.h"

#include <iostream>

void coutLine(const std::string& text)
{
    std::cout << text << '\n' << std::flush;
}
