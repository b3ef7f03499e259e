// Runs a program as a real process and collects its standard output,
// standard error and exit status, for tests of the real binaries.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

// Every durevu a test starts waits this many seconds for an answer
// (DUREVU_TIMEOUT), unless the test's own environment says otherwise: most
// tests need only that a timeout happens, not how long the real one takes.
inline constexpr const char* TestAnswerTimeout = "0.3";
// The setting that gives a child the real default timeouts (1 s of silence
// on a serial line, 3 s over TCP), for the tests that prove them.
inline constexpr const char* DefaultTimeouts = "DUREVU_TIMEOUT=";
// Every durevu a test starts goes on at once after a start command that the
// simulated device acknowledged (DUREVU_START_PAUSE), unless the test's own
// environment says otherwise: the simulator needs no time to come up, and
// only the tests of the pause need the real second.
inline constexpr const char* TestStartPause = "0";
// The setting that gives a child the real pause after a start (1 s).
inline constexpr const char* DefaultStartPause = "DUREVU_START_PAUSE=";
// DUREVU_TIMEOUT at TestAnswerTimeout and DUREVU_START_PAUSE at
// TestStartPause: what a child starts with where the test's environment
// does not set them.
std::vector<std::string> testSettings();

struct ProcessResult {
    int status = -1;        // exit status; -1 when killed by a signal or not started
    int signal = 0;         // the signal that ended it, 0 when it exited
    bool timedOut = false;  // killed because it ran past the time limit
    std::string out;
    std::string err;
    double seconds = 0;     // wall time
    long peakKiB = -1;      // peak resident memory, from the kernel's account of the ended child
};

// Runs argv[0] (a path) with the arguments argv[1..] in workDir (empty: the
// current directory). Kills it after timeoutSeconds.
ProcessResult runProcess(const std::vector<std::string>& argv, double timeoutSeconds = 60,
                         const std::string& workDir = "");

// The durevu binary under test with the given words behind its name.
ProcessResult runDurevu(const std::vector<std::string>& words, double timeoutSeconds = 60,
                        const std::string& workDir = "");

// What a child starts with instead of the usual standard input from
// /dev/null and standard output and error collected: for the tests of a
// program that finds a descriptor closed or meets one that fails.
struct ChildStreams {
    bool closeIn = false;   // starts with descriptor 0 closed
    bool closeOut = false;  // starts with descriptor 1 closed (nothing collected)
    bool closeErr = false;  // starts with descriptor 2 closed (nothing collected)
    int out = -1;           // when not -1: a copy of it is descriptor 1 (nothing collected)
    int err = -1;           // when not -1: a copy of it is descriptor 2 (nothing collected)
};

// runDurevu with the child's standard descriptors as streams says.
ProcessResult runDurevu(const std::vector<std::string>& words, const ChildStreams& streams,
                        double timeoutSeconds = 60);

// How a Child starts, beyond its arguments.
struct ChildOptions {
    std::vector<std::string> environment;  // "NAME=value" added to the test's own
    bool asOrdinaryUser = false;           // as uid/gid 65534 when the suite runs as root
    std::string workDir;                   // empty: the current directory
    ChildStreams streams;
};

// True when child processes can run as an ordinary user here: the suite
// is not root, or it is root and may switch to uid 65534.
bool ordinaryUserAvailable();

// A real process that runs beside the test: started, signalled and waited
// for; with its own environment and, when the suite runs as root, as the
// ordinary user 65534, so that it meets what a technician's login meets.
class Child {
public:
    Child() = default;
    ~Child();  // kills a child that is still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts argv[0] (a path) with the arguments; what it prints is
    // collected by wait(). False when it cannot start.
    bool start(const std::vector<std::string>& argv, const ChildOptions& options = {});
    bool running() const { return pid > 0; }
    void signal(int signalNumber) const;
    // Waits for the end, at most timeoutSeconds from now (then kills it and
    // sets timedOut), and returns what it printed and how it ended; seconds
    // is the time from start.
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

// A fresh, empty directory under the system's temporary directory, removed
// with everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dir; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    // Writes text to file(name) and returns that path.
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string dir;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

// Asks ready() every interval seconds until it holds, for at most seconds;
// true when it did. The one wait of the tests for something another
// process does.
bool awaitCondition(const std::function<bool()>& ready, double seconds = 10, double interval = 0.01);

// The path of an executable program found on PATH (/usr/bin:/bin when PATH
// is unset); empty when there is none, for the tests that compare with
// other tools and skip where those are not installed.
std::string findTool(const std::string& name);
