// Collecting what the code under test prints on standard output.
#pragma once

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

// Collects what is printed to std::cout while it lives.
class CoutCapture {
public:
    CoutCapture() : saved(std::cout.rdbuf(buffer.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(saved); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    std::string text() const { return buffer.str(); }

private:
    std::ostringstream buffer;
    std::streambuf* saved;
};

// Collects everything written to file descriptor 1 while it lives, by
// std::cout or by anything else in the process.
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::cout.flush();
        std::fflush(stdout);
        file = std::tmpfile();
        saved = ::dup(1);
        ::dup2(::fileno(file), 1);
    }
    ~StdoutCapture()
    {
        restore();
        if (file)
            std::fclose(file);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    // What was written so far; ends the capture.
    std::string text()
    {
        restore();
        std::string out;
        std::rewind(file);
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            out.append(buffer, n);
        return out;
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        saved = -1;
    }
    std::FILE* file = nullptr;
    int saved = -1;
};
