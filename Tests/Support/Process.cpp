/*
 * Starts programs with fork and exec and gathers what they print and how they end; the run helpers
 * all go through one Child, started and then waited for. Child::start makes the pipes and all the
 * child's data before it forks, and prepareChild sets up descriptors, signals, folder and user
 * just before exec. Child::wait reads both pipes to their end, then polls for the exit under the
 * same deadline, and clears pid, so each start yields one result. Helpers for temporary
 * directories, files, conditions and tools stand beside this.
 */
#include "Support/Process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Serves as the group id as well as the user id.
constexpr uid_t OrdinaryUser = 65534;

double now()
{
    // The steady clock keeps deadlines and run times right when the system time is changed during
    // a test.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool dropToOrdinaryUser()
{
    if (::geteuid() != 0)
        return true;
    // Groups and group id go first: once setuid has given up root, the process may no longer
    // change them.
    return ::setgroups(0, nullptr) == 0 && ::setgid(OrdinaryUser) == 0 && ::setuid(OrdinaryUser) == 0;
}

// Takes at most one buffer per call, after poll has reported the descriptor. At end of file or on
// a real error it closes fd and sets it to -1, which poll ignores and which lets the loop in
// Child::wait end.
void drainInto(int& fd, std::string& into)
{
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fd);
        fd = -1;
    }
}

// The environment a child starts with: the test's own, the test settings
// where it has none of its own, then the options' "NAME=value" settings.
std::vector<std::string> childEnvironment(const ChildOptions& options)
{
    std::vector<std::string> settings;
    for (char** entry = environ; *entry != nullptr; ++entry)
        settings.emplace_back(*entry);
    auto nameOf = [](const std::string& setting) { return setting.substr(0, setting.find('=')); };
    // With "DUREVU_TIMEOUT=5" in the test's environment, the default "DUREVU_TIMEOUT=0.3" is
    // skipped, while "DUREVU_TIMEOUT=1" from the options replaces it. Every entry of that name is
    // erased first, so the child cannot pick up an older duplicate.
    auto apply = [&](const std::string& setting, bool overwrite) {
        const std::string name = nameOf(setting);
        auto same = [&](const std::string& other) { return nameOf(other) == name; };
        const bool present = std::find_if(settings.begin(), settings.end(), same) != settings.end();
        if (present && !overwrite)
            return;
        settings.erase(std::remove_if(settings.begin(), settings.end(), same), settings.end());
        settings.push_back(setting);
    };
    for (const std::string& setting : testSettings())
        apply(setting, false);
    for (const std::string& setting : options.environment)
        apply(setting, true);
    return settings;
}

// The texts as exec takes them; they must outlive the result.
std::vector<char*> pointersTo(const std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    // exec takes char* for historical reasons but does not write to the texts, so the cast is
    // harmless.
    for (const std::string& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    // exec finds the end of the list by this null pointer.
    pointers.push_back(nullptr);
    return pointers;
}

// In the child, between fork and exec: its descriptors, signals, folder
// and user as the options say. Async-signal-safe calls only: the test may
// run threads (an in-process simulator) that held a lock, say malloc's,
// when the process forked, and the child would wait for it for ever.
void prepareChild(const ChildOptions& options, const char* workDir, int outPipe, int errPipe)
{
    const ChildStreams& streams = options.streams;
    ::dup2(streams.out >= 0 ? streams.out : outPipe, 1);
    ::dup2(streams.err >= 0 ? streams.err : errPipe, 2);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0)
        ::dup2(devNull, 0);
    // If descriptor 0 was free, open returned 0 itself, and closing it here would take the
    // standard input away again.
    if (devNull > 2)
        ::close(devNull);
    // The closing comes after /dev/null is opened, because open hands out the lowest free number
    // and would otherwise fill the gap.
    if (streams.closeIn)
        ::close(0);
    if (streams.closeOut)
        ::close(1);
    if (streams.closeErr)
        ::close(2);
    // The test runner may have left signals blocked or ignored that the
    // program must meet as a shell leaves them.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // exec resets handlers to the default but passes ignored signals and the signal mask on to the
    // new program.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigemptyset(&standard.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        ::sigaction(s, &standard, nullptr);
    // The folder is entered before the user changes, so the test's own rights decide whether it
    // can be reached. A failure here shows up as exit status 126, a failed exec as 127.
    if (workDir != nullptr && ::chdir(workDir) != 0)
        ::_exit(126);
    if (options.asOrdinaryUser && !dropToOrdinaryUser())
        ::_exit(126);
}

ProcessResult run(const std::vector<std::string>& argv, double timeoutSeconds, const ChildOptions& options)
{
    Child child;
    if (!child.start(argv, options))
        return ProcessResult();
    return child.wait(timeoutSeconds);
}

}  // namespace


bool ordinaryUserAvailable()
{
    if (::geteuid() != 0)
        return true;
    // A process that has dropped root cannot take it back, so a forked child tries the switch and
    // reports by its exit status. A failed fork counts as not available.
    const pid_t probe = ::fork();
    if (probe == 0)
        ::_exit(dropToOrdinaryUser() ? 0 : 1);
    int status = 0;
    return probe > 0 && ::waitpid(probe, &status, 0) == probe && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Child::~Child()
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        // Collects the killed child so that no zombie stays behind, and closes the pipes.
        wait(10);
    }
}

// True means only that the fork succeeded; a program that cannot be executed is seen later as
// status 127 from wait(). A Child that is still running refuses a second start. The pipes are
// close-on-exec, so no other program started meanwhile keeps a write end open and delays the end
// of file; the copies dup2 makes in the child do stay open.
bool Child::start(const std::vector<std::string>& argv, const ChildOptions& options)
{
    int outPipe[2];
    int errPipe[2];
    if (argv.empty() || pid > 0 || ::pipe2(outPipe, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return false;
    }
    // Everything the child needs is made here, before the fork.
    const std::vector<std::string> settings = childEnvironment(options);
    const std::vector<char*> args = pointersTo(argv);
    const std::vector<char*> environment = pointersTo(settings);
    const char* workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();
    startedAt = now();
    pid = ::fork();
    if (pid == 0) {
        prepareChild(options, workDir, outPipe[1], errPipe[1]);
        ::execve(args[0], args.data(), environment.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return false;
    }
    outFd = outPipe[0];
    errFd = errPipe[0];
    // A descriptor the child does not have ends its collection at once.
    if (options.streams.out >= 0 || options.streams.closeOut) {
        ::close(outFd);
        outFd = -1;
    }
    if (options.streams.err >= 0 || options.streams.closeErr) {
        ::close(errFd);
        errFd = -1;
    }
    return true;
}

void Child::signal(int signalNumber) const
{
    if (pid > 0)
        ::kill(pid, signalNumber);
}

// Without a running child, as on a second call, this returns the default result with status -1.
ProcessResult Child::wait(double timeoutSeconds)
{
    ProcessResult result;
    if (pid <= 0)
        return result;
    const double deadline = now() + timeoutSeconds;
    while (outFd >= 0 || errFd >= 0) {
        const double left = deadline - now();
        if (left <= 0) {
            // Something the child started may still hold the pipes open, so reading stops here
            // instead of waiting for end of file; output not yet read is dropped.
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        // Waits for the time left but at most 1 s a round: 0.25 s left gives 251 ms. The added
        // millisecond keeps the last fraction from becoming a zero wait that would spin.
        const int ready = ::poll(fds, 2, left < 1 ? static_cast<int>(left * 1000) + 1 : 1000);
        if (ready < 0 && errno != EINTR)
            break;
        // Any event counts, not just POLLIN: a hang-up without data must reach read, which then
        // reports the end.
        if (outFd >= 0 && fds[0].revents != 0)
            drainInto(outFd, result.out);
        if (errFd >= 0 && fds[1].revents != 0)
            drainInto(errFd, result.err);
    }
    for (int* fd : {&outFd, &errFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    // The child may have closed its descriptors (or never had them) and run
    // on: the wait for its end keeps to the same time limit.
    int status = 0;
    rusage usage{};
    for (;;) {
        // wait4 gives the resource usage of this one child, and WNOHANG returns at once so that
        // the deadline can be checked between the 2 ms pauses.
        const pid_t ended = ::wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid || (ended < 0 && errno != EINTR))
            break;
        // SIGKILL goes out once; after that the loop runs on until the kernel reports the end.
        if (ended == 0 && !result.timedOut && now() >= deadline) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
        }
        if (ended == 0)
            ::usleep(2000);
    }
    // The kernel may reuse the number from now on, so neither signal() nor the destructor may send
    // to it again.
    pid = -1;
    result.seconds = now() - startedAt;
    result.peakKiB = usage.ru_maxrss;
    // A child killed at the time limit keeps status -1 and has SIGKILL as its signal.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

ProcessResult runProcess(const std::vector<std::string>& argv, double timeoutSeconds,
                         const std::string& workDir)
{
    ChildOptions options;
    options.workDir = workDir;
    return run(argv, timeoutSeconds, options);
}

ProcessResult runDurevu(const std::vector<std::string>& words, double timeoutSeconds,
                        const std::string& workDir)
{
    std::vector<std::string> argv{DUREVU_BIN};
    argv.insert(argv.end(), words.begin(), words.end());
    return runProcess(argv, timeoutSeconds, workDir);
}

ProcessResult runDurevu(const std::vector<std::string>& words, const ChildStreams& streams,
                        double timeoutSeconds)
{
    std::vector<std::string> argv{DUREVU_BIN};
    argv.insert(argv.end(), words.begin(), words.end());
    ChildOptions options;
    options.streams = streams;
    return run(argv, timeoutSeconds, options);
}

TempDir::TempDir()
{
    // mkdtemp replaces the X's in place, hence a string of its own. If it fails, dir stays empty
    // and the destructor removes nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "durevu-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr)
        dir = pattern;
}

TempDir::~TempDir()
{
    if (!dir.empty()) {
        // Taking the error code keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

std::string TempDir::file(const std::string& name) const
{
    return dir + "/" + name;
}

std::string TempDir::write(const std::string& name, const std::string& text) const
{
    std::string path = file(name);
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> testSettings()
{
    return {std::string("DUREVU_TIMEOUT=") + TestAnswerTimeout, std::string("DUREVU_START_PAUSE=") + TestStartPause};
}

ProcessResult runDurevuWith(const std::vector<std::string>& words, const ChildOptions& options,
                            double timeoutSeconds)
{
    std::vector<std::string> argv{DUREVU_BIN};
    argv.insert(argv.end(), words.begin(), words.end());
    return run(argv, timeoutSeconds, options);
}

bool awaitCondition(const std::function<bool()>& ready, double seconds, double interval)
{
    const double deadline = now() + seconds;
    // A second bound beside the clock: 10 s at 0.01 s gives 1001 rounds. interval must be above
    // zero.
    const long rounds = static_cast<long>(seconds / interval) + 1;
    for (long round = 0; round < rounds && now() < deadline; ++round) {
        if (ready())
            return true;
        ::usleep(static_cast<useconds_t>(interval * 1e6));
    }
    // One last look, for a condition that came true during the final sleep.
    return ready();
}

std::string findTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        // The first match in PATH order wins, as in a shell.
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}
