// durevu-sim as a process of its own beside the test, for the tests of
// what it does as a program and of durevu against it across processes.
#pragma once

#include "Support/Process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts durevu-sim with args and waits (at most 10 s) until it serves
    // what they ask for: the --port-file holds its port and a line end, the
    // --pty link points to its pseudo-terminal. A failure says why, with
    // what the simulator printed so far.
    testing::AssertionResult start(const std::vector<std::string>& args, const ChildOptions& options = {});
    // The port from the --port-file, and the interface durevu names for it.
    std::string port() const;
    std::string tcp() const { return "127.0.0.1:" + port(); }
    void signal(int signalNumber) const { process.signal(signalNumber); }
    // Sends the signal, then waits (at most 10 s) for the exit status; -1
    // when it did not end or ended by a signal.
    int stop(int signalNumber = SIGTERM);
    // Ends it with SIGKILL and waits for that.
    void kill() { stop(SIGKILL); }
    // What it printed on standard output and standard error so far.
    std::string output() const { return readFile(files.file("out")); }
    std::string errors() const { return readFile(files.file("err")); }

private:
    TempDir files;
    Child process;
    std::string portFile;
};

// Runs durevu-sim with args to its end (at most 20 s), for what it does
// before it serves or instead of serving.
ProcessResult runSim(const std::vector<std::string>& args);

// The fixture of the tests that serve with a durevu-sim process: a
// directory for what the test gives it, the simulator, started with
// ASSERT_TRUE(sim.start(...)), and stopped when the test ends.
class SimTest : public testing::Test {
protected:
    TempDir dir;
    SimProcess sim;
};
