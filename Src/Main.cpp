// Entry point: one command per run, looked up by name or alias without
// regard to letter case, its handler's result turned into the exit status.
#include "Commands/Commands.h"
#include "Ground/EscapedText.h"
#include "Ground/Interrupt.h"
#include "Ground/Trace.h"
#include "Report/Report.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct Command {
    const char* name;
    const char* alias;
    bool (*handler)(const ArgList&);
};

// Only whole names and aliases are recognised: a script that mistypes a
// command must fail, not run a neighbouring one. The double-dash rows are the
// words most users try first on any tool. Entries are lower case because the
// key is: "-v" is how -V (and hence also -v) reaches the version.
const std::array<Command, 17> commandTable{{
    {"gateway", "gw", cmdGateway},
    {"scan", "scn", cmdScan},
    {"typeplate", "tp", cmdTypePlate},
    {"read", "r", cmdRead},
    {"write", "w", cmdWrite},
    {"application", "app", cmdApplication},
    {"programloader", "pgm", cmdProgramloader},
    {"address", "adr", cmdAddress},
    {"info", "inf", cmdInfo},
    {"rename", "ren", cmdRename},
    {"upload", "upl", cmdUpload},
    {"help", "?", cmdUsage},
    {"-help", "-?", cmdUsage},
    {"--help", "-h", cmdUsage},
    {"version", "ver", cmdVersion},
    {"-version", "-ver", cmdVersion},
    {"--version", "-v", cmdVersion},
}};

// A descriptor 0, 1 or 2 that the caller left closed would be the next one
// open() hands out: the serial line, the TCP socket or the trace would become
// standard output, and a device line would go onto the bus as a request.
// Each closed one gets /dev/null instead. Without /dev/null nothing can hold
// the place, and the run ends with status 1 before it opens anything.
bool guardStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lower descriptors are open by now, so open() takes this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            return false;
        }
    }
    return true;
}

// A reader of standard output that goes away, or a peer that closes, must
// not end the program in the middle of an upload: the write then fails with
// EPIPE, and the caller of the write decides what that means.
void ignoreBrokenPipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

// One line on standard error, written at once: the few lines that go there
// are about what went wrong beside the command's own output.
void cerrLine(const std::string& text)
{
    const std::string line = text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(2, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
}

// The exit status for the command's result. A standard output that failed
// makes it 1 whatever the command achieved, since the caller did not get
// what it printed; that one line goes to standard error, because standard
// output is what failed.
int exitStatus(bool success)
{
    const int error = coutError();
    if (error == 0)
        return success ? 0 : 1;
    cerrLine(std::string(ProgramName) + ": Standard output: " + std::strerror(error) + ".");
    return 1;
}

// The trace is out of band: a script that captures what the command prints
// must not find the trace's complaint in it. Its one message goes to
// standard error, written at once as the line about standard output is.
void cerrTraceOpenFailure(const std::string& file)
{
    cerrLine(std::string(ProgramName) + ": Trace: \"" + printEscaped(file) + "\": Open failure.");
}

// The command the first word names, or null.
const Command* findCommand(const ArgList& args)
{
    if (args.empty())
        return nullptr;
    const std::string key = lowerOf(args.front());
    for (const Command& command : commandTable)
        if (key == command.name || key == command.alias)
            return &command;
    return nullptr;
}

// Help and version only print what the program is; a report is for runs
// that do something, or try to.
bool wantsRecord(const Command* command)
{
    return command == nullptr || (command->handler != cmdUsage && command->handler != cmdVersion);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (!guardStandardDescriptors())
        return 1;
    ignoreBrokenPipe();
    Interrupt::install();

    ArgList args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);

    // The report opens first, before even the trace: a run whose record
    // cannot be kept does nothing.
    const Command* command = findCommand(args);
    if (wantsRecord(command)
        && !Report::start(args, command ? command->name : args.empty() ? std::string() : args.front())) {
        coutLine("");
        return exitStatus(false);
    }

    // An empty variable is the usual way to switch the trace off for one run.
    const char* traceFile = std::getenv(Trace::Variable);
    if (traceFile && *traceFile
        && !Trace::start(traceFile, ProgramName, ProgramVersion, {args.begin(), args.end()}))
        cerrTraceOpenFailure(traceFile);

    bool success = false;
    if (args.empty()) {
        coutLine(std::string(ProgramName) + " ...? : Missing command (Use " + ProgramName + " help).");
        // This one message stands without the closing empty line.
        Report::finish(false, 1);
        return exitStatus(false);
    }
    if (command == nullptr)
        coutMessage("Unknown command \"" + printEscaped(args.front()) + "\".");
    else
        success = command->handler(args);
    const bool recorded = Report::finish(success, success && !coutFailed() ? 0 : 1);
    coutLine("");
    return exitStatus(success && recorded);
}
