/*
 * Runs the simulator beside a test and holds the start back until it can be used.
 * SimProcess::start sends the output to files, launches the process through Child and then watches
 * for the port file and the pseudo-terminal link named in the arguments. port() reads that same
 * port file later, and stop() signals the process and collects its status.
 */
#include "Support/SimProcess.h"

#include <algorithm>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The value behind option in args; empty when it is not there.
std::string optionValue(const std::vector<std::string>& args, const std::string& option)
{
    const auto at = std::find(args.begin(), args.end(), option);
    // An option that stands last, with no value behind it, counts as absent.
    return at != args.end() && at + 1 != args.end() ? *(at + 1) : "";
}

}  // namespace

testing::AssertionResult SimProcess::start(const std::vector<std::string>& args, const ChildOptions& options)
{
    std::vector<std::string> argv{DUREVU_SIM_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    portFile = optionValue(args, "--port-file");
    const std::string link = optionValue(args, "--pty");
    ChildOptions withFiles = options;
    // Files instead of pipes: nobody reads a pipe while the simulator serves, so a full one would
    // block it, and output() can look at a file at any time. O_TRUNC gives a new start empty
    // files.
    withFiles.streams.out = ::open(files.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    withFiles.streams.err = ::open(files.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool started = withFiles.streams.out >= 0 && withFiles.streams.err >= 0 && process.start(argv, withFiles);
    // The child has its own copies by now, so the test's descriptors are closed whether or not the
    // start worked.
    for (int fd : {withFiles.streams.out, withFiles.streams.err})
        if (fd >= 0)
            ::close(fd);
    if (!started)
        return testing::AssertionFailure() << "durevu-sim did not start";
    const bool serving = awaitCondition([&] {
        const std::string port = portFile.empty() ? "" : readFile(portFile);
        // The line end marks the number as complete, so "54" from a half-written "5432" is not
        // taken for the port. Without either option the wait ends at once.
        const bool portWritten = portFile.empty() || (port.size() > 1 && port.back() == '\n');
        return portWritten && (link.empty() || std::filesystem::is_symlink(link));
    });
    if (!serving)
        return testing::AssertionFailure() << "durevu-sim did not serve within 10 s; it printed:\n"
                                           << output() << errors();
    return testing::AssertionSuccess();
}

std::string SimProcess::port() const
{
    std::string text = readFile(portFile);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

int SimProcess::stop(int signalNumber)
{
    if (!process.running())
        return -1;
    process.signal(signalNumber);
    return process.wait(10).status;
}

ProcessResult runSim(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{DUREVU_SIM_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, 20);
}
