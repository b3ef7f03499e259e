// Entry point: one command per run, looked up by name or alias without
// regard to letter case, its handler's result turned into the exit status.
#include "Commands/Commands.h"
#include "Ground/EscapedText.h"
#include "Ground/Interrupt.h"
#include "Ground/Trace.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Whether a command changes a device decides what a hang-up does to it
// (Interrupt.h): a reading command stops, a changing one finishes first.
enum class DeviceEffect { Leaves, Changes };

struct Command {
    const char* name;
    const char* alias;
    bool (*handler)(const ArgList&);
    DeviceEffect effect;
};

// Only whole names and aliases are recognised: a script that mistypes a
// command must fail, not run a neighbouring one. The double-dash rows are the
// words most users try first on any tool. Entries are lower case because the
// key is: "-v" is how -V (and hence also -v) reaches the version.
const std::array<Command, 17> commandTable{{
    {"gateway", "gw", cmdGateway, DeviceEffect::Leaves},
    {"scan", "scn", cmdScan, DeviceEffect::Leaves},
    {"typeplate", "tp", cmdTypePlate, DeviceEffect::Leaves},
    {"read", "r", cmdRead, DeviceEffect::Leaves},
    {"write", "w", cmdWrite, DeviceEffect::Changes},
    {"application", "app", cmdApplication, DeviceEffect::Changes},
    {"programloader", "pgm", cmdProgramloader, DeviceEffect::Changes},
    {"address", "adr", cmdAddress, DeviceEffect::Changes},
    {"info", "inf", cmdInfo, DeviceEffect::Leaves},
    {"rename", "ren", cmdRename, DeviceEffect::Leaves},
    {"upload", "upl", cmdUpload, DeviceEffect::Changes},
    {"help", "?", cmdUsage, DeviceEffect::Leaves},
    {"-help", "-?", cmdUsage, DeviceEffect::Leaves},
    {"--help", "-h", cmdUsage, DeviceEffect::Leaves},
    {"version", "ver", cmdVersion, DeviceEffect::Leaves},
    {"-version", "-ver", cmdVersion, DeviceEffect::Leaves},
    {"--version", "-v", cmdVersion, DeviceEffect::Leaves},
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

// The exit status for the command's result. A standard output that failed
// makes it 1 whatever the command achieved, since the caller did not get
// what it printed; that one line goes to standard error, because standard
// output is what failed.
int exitStatus(bool success)
{
    const int error = coutError();
    if (error == 0)
        return success ? 0 : 1;
    const std::string line =
        std::string(ProgramName) + ": Standard output: " + std::strerror(error) + ".\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(2, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return 1;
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

    // An empty variable is the usual way to switch the trace off for one run.
    const char* traceFile = std::getenv(Trace::Variable);
    if (traceFile && *traceFile
        && !Trace::start(traceFile, ProgramName, ProgramVersion, {args.begin(), args.end()}))
        coutMessage("Trace: \"" + printEscaped(traceFile) + "\": Open failure.");

    if (args.empty()) {
        coutLine(std::string(ProgramName) + " ...? : Missing command (Use " + ProgramName + " help).");
        return exitStatus(false);
    }

    const std::string key = lowerOf(args.front());
    bool success = false;
    bool found = false;
    for (const Command& command : commandTable) {
        if (key == command.name || key == command.alias) {
            found = true;
            if (command.effect == DeviceEffect::Changes)
                Interrupt::finishDespiteHangUp();
            success = command.handler(args);
            break;
        }
    }
    if (!found)
        coutMessage("Unknown command \"" + printEscaped(args.front()) + "\".");
    coutLine("");
    const int status = exitStatus(success);
    Interrupt::endIfHungUp();
    return status;
}
