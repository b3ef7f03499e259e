#include "Support/Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void drain(int fd, std::string& into, bool& open)
{
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
}

ProcessResult run(const std::vector<std::string>& argv, double timeoutSeconds, const std::string& workDir,
                  const ChildStreams& streams)
{
    ProcessResult result;
    int outPipe[2];
    int errPipe[2];
    if (argv.empty() || ::pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    auto begin = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(streams.out >= 0 ? streams.out : outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            ::dup2(devNull, 0);
        if (devNull > 2)
            ::close(devNull);
        if (streams.closeIn)
            ::close(0);
        if (streams.closeOut)
            ::close(1);
        if (streams.closeErr)
            ::close(2);
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0)
            ::_exit(126);
        useTestAnswerTimeout();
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
        return result;
    }
    // A descriptor the child does not have ends its collection at once.
    bool outOpen = streams.out < 0 && !streams.closeOut;
    bool errOpen = !streams.closeErr;
    auto deadline = begin + std::chrono::duration<double>(timeoutSeconds);
    while (outOpen || errOpen) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
        int ready = ::poll(fds, 2, static_cast<int>(left < 1000 ? left : 1000));
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            drain(outPipe[0], result.out, outOpen);
        if (fds[1].revents != 0)
            drain(errPipe[0], result.err, errOpen);
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    // The child may have closed its descriptors (or never had them) and run
    // on: the wait for its end keeps to the same time limit.
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR))
            break;
        if (ended == 0 && !result.timedOut && std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
        }
        if (ended == 0)
            ::usleep(2000);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, double timeoutSeconds,
                         const std::string& workDir)
{
    return run(argv, timeoutSeconds, workDir, ChildStreams{});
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
    return run(argv, timeoutSeconds, "", streams);
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "durevu-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr)
        dir = pattern;
}

TempDir::~TempDir()
{
    if (!dir.empty()) {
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

void useTestAnswerTimeout()
{
    ::setenv("DUREVU_TIMEOUT", TestAnswerTimeout, 0);
}
