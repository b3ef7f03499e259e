/*
 * Runs a program in a forked child and gathers its output, exit status and run time. start()
 * connects two pipes to the child's standard output and error, then execs the program; wait()
 * reads both pipes until they close or time runs out, reaps the child and resets the object. A
 * positive pid marks a child not yet reaped, and signal(), wait() and the destructor act only on
 * that.
 */
#include "Support/Child.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t OrdinaryUser = 65534;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The uid goes last, because once root is given up the process may no longer change its groups or
// gid.
bool dropToOrdinaryUser()
{
    if (::geteuid() != 0)
        return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(OrdinaryUser) == 0 && ::setuid(OrdinaryUser) == 0;
}

// At end of file or on a real error the descriptor is closed and set to -1, which ends wait()'s
// loop once both are; EINTR and EAGAIN leave it open for the next poll.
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

}  // namespace

bool ordinaryUserAvailable()
{
    if (::geteuid() != 0)
        return true;
    // Dropping root can't be undone, so a forked probe tries it and reports through its exit
    // status.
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
        wait(10);
    }
}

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
    startedAt = now();
    pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            ::dup2(devNull, 0);
        // The test runner may have left signals blocked or ignored that the
        // program must meet as a shell leaves them.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            ::signal(s, SIG_DFL);
        useTestAnswerTimeout();
        // putenv keeps the pointer itself, so the strings must stay alive until execv.
        for (const std::string& setting : options.environment)
            ::putenv(const_cast<char*>(setting.c_str()));
        // A failure from here on shows only as exit status 126 or 127 from wait(), since start()
        // has already returned true in the parent.
        if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0)
            ::_exit(126);
        if (options.asOrdinaryUser && !dropToOrdinaryUser())
            ::_exit(126);
        std::vector<char*> args;
        for (const std::string& word : argv)
            args.push_back(const_cast<char*>(word.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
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
    return true;
}

void Child::signal(int signalNumber) const
{
    if (pid > 0)
        ::kill(pid, signalNumber);
}

ProcessResult Child::wait(double timeoutSeconds)
{
    ProcessResult result;
    if (pid <= 0)
        return result;
    const double deadline = now() + timeoutSeconds;
    while (outFd >= 0 || errFd >= 0) {
        const double left = deadline - now();
        if (left <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        // With 0.25 s left this waits 251 ms; the added 1 keeps a remainder below a millisecond
        // from becoming a zero timeout and a busy loop. poll skips a descriptor of -1.
        const int ready = ::poll(fds, 2, left < 1 ? static_cast<int>(left * 1000) + 1 : 1000);
        if (ready < 0 && errno != EINTR)
            break;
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
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The system may reuse a reaped pid, so forgetting it keeps later signals from hitting a
    // stranger, and lets start() be called again.
    pid = -1;
    result.seconds = now() - startedAt;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

// A failed start yields a default ProcessResult.
ProcessResult runDurevuWith(const std::vector<std::string>& words, const ChildOptions& options,
                            double timeoutSeconds)
{
    std::vector<std::string> argv{DUREVU_BIN};
    argv.insert(argv.end(), words.begin(), words.end());
    Child child;
    if (!child.start(argv, options))
        return ProcessResult();
    return child.wait(timeoutSeconds);
}
