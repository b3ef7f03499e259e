// A named pipe that already holds its whole content, as a shell's process
// substitution or a download piped into place hands a file over.
#pragma once

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A FIFO at path holding text whose writer has come and gone, kept open for
// reading while it lives so that the text waits in it: a reader gets the
// text and then the end. A reader opens a FIFO without waiting for a writer
// and takes one that has none for an empty file, so a writer racing the
// reader would make a test a gamble.
class FilledFifo {
public:
    FilledFifo(const std::string& path, const std::string& text)
    {
        if (::mkfifo(path.c_str(), 0600) != 0)
            return;
        holder = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        // With a reader there, a writer's non-blocking open succeeds.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (holder < 0 || writer < 0) {
            if (writer >= 0)
                ::close(writer);
            return;
        }
        // Far below the pipe's buffer: one write, no waiting.
        filled = ::write(writer, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(writer);
    }
    ~FilledFifo()
    {
        if (holder >= 0)
            ::close(holder);
    }
    FilledFifo(const FilledFifo&) = delete;
    FilledFifo& operator=(const FilledFifo&) = delete;
    bool ready() const { return filled; }

private:
    int holder = -1;
    bool filled = false;
};
