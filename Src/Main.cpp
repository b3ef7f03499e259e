// Entry point: one command per run, looked up by name or alias without
// regard to letter case, its handler's result turned into the exit status.
#include "Commands.h"
#include "Interrupt.h"
#include "Trace.h"

#include <array>
#include <cstdlib>
#include <vector>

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

}  // namespace

int main(int argc, char* argv[])
{
    Interrupt::install();
    ArgList args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);

    // An empty variable is the usual way to switch the trace off for one run.
    const char* traceFile = std::getenv(Trace::Variable);
    if (traceFile && *traceFile
        && !Trace::start(traceFile, ProgramName, ProgramVersion, {args.begin(), args.end()}))
        coutLine(std::string(ProgramName) + ": Trace: \"" + traceFile + "\": Open failure.");

    if (args.empty()) {
        coutLine(std::string(ProgramName) + " ...? : Missing command (Use " + ProgramName + " help).");
        return 1;
    }

    const std::string key = lowerOf(args.front());
    bool success = false;
    bool found = false;
    for (const Command& command : commandTable) {
        if (key == command.name || key == command.alias) {
            found = true;
            success = command.handler(args);
            break;
        }
    }
    if (!found)
        coutLine(std::string(ProgramName) + ": Unknown command \"" + args.front() + "\".");
    coutLine("");
    return success ? 0 : 1;
}
