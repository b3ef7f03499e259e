/*
 * Reports a failed check on stderr, then aborts the process.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

void fuzzFail(const std::string& what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}
