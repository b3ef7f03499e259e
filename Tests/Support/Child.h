// A real process that runs beside the test: started, signalled and waited
// for, with its own environment and, when the suite runs as root, as the
// ordinary user 65534, so that it meets what a technician's login meets.
#pragma once

#include "Support/Process.h"

#include <string>
#include <vector>

#include <sys/types.h>

struct ChildOptions {
    std::vector<std::string> environment;  // "NAME=value" added to the test's own
    bool asOrdinaryUser = false;           // as uid/gid 65534 when the suite runs as root
    std::string workDir;
};

// True when child processes can run as an ordinary user here: the suite
// is not root, or it is root and may switch to uid 65534.
bool ordinaryUserAvailable();

class Child {
public:
    Child() = default;
    ~Child();  // kills a child that is still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts argv[0] (a path) with the arguments; standard output and
    // standard error are collected by wait(). False when it cannot start.
    bool start(const std::vector<std::string>& argv, const ChildOptions& options = {});
    bool running() const { return pid > 0; }
    void signal(int signalNumber) const;
    // Waits for the end, at most timeoutSeconds (then kills it and sets
    // timedOut), and returns what it printed and how it ended; seconds is
    // the time from start.
    ProcessResult wait(double timeoutSeconds);

private:
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    double startedAt = 0;
};

// Runs durevu with the options to its end (at most timeoutSeconds).
ProcessResult runDurevuWith(const std::vector<std::string>& words, const ChildOptions& options,
                            double timeoutSeconds = 60);
