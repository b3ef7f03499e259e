#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

CaptureCout::CaptureCout() : saved(std::cout.rdbuf(buffer.rdbuf())) {}

CaptureCout::~CaptureCout()
{
    std::cout.rdbuf(saved);
}

void fuzzFail(const std::string& what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}
