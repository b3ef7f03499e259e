/*
 * Reports a broken index bound on standard error, then aborts.
 */
#include "Ground/IndexCheck.h"

#include "Ground/Ground.h"

#include <cstdio>
#include <cstdlib>

void failIndexCheck()
{
    std::fprintf(stderr, "%s: Assertion `index >= 0 && index < int(size)' failed.\n", ProgramName);
    std::abort();
}
