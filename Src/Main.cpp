// The program: one command per run, looked up by name or alias without
// regard to letter case, its handler's result turned into the exit status.
#include "Main.h"

#include "Commands/Commands.h"
#include "Ground/Console.h"
#include "Ground/Environment.h"
#include "Ground/EscapedText.h"
#include "Ground/Interrupt.h"
#include "Ground/Outcome.h"
#include "Ground/Trace.h"
#include "RunRecord/RunRecord.h"

#include <array>
#include <cstring>
#include <optional>

namespace {

// SIGHUP's number, which the record names for a hang-up on every platform.
constexpr int HangUpSignal = 1;

// Whether a command changes a device decides what a hang-up does to it
// (Interrupt.h): a reading command stops, a changing one finishes first.
enum class DeviceEffect { Leaves, Changes };

struct Command {
    const char* name;
    const char* alias;
    RunOutcome (*handler)(const ArgList&, RunFacts::Notes&);
    DeviceEffect effect;
};

// Only whole names and aliases are recognised: a script that mistypes a
// command must fail, not run a neighbouring one. The double-dash rows are the
// words most users try first on any tool. Entries are lower case because the
// key is: "-v" is how -V (and hence also -v) reaches the version.
const std::array<Command, 20> commandTable{{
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
    // Its plan only reads; its go holds the first signal itself
    // (Interrupt::holdFirstRequest) until the device in flight is done.
    {"update", "upd", cmdUpdate, DeviceEffect::Leaves},
    {"ports", "prt", cmdPorts, DeviceEffect::Leaves},
    {"report", "rep", cmdReport, DeviceEffect::Leaves},
    {"help", "?", cmdUsage, DeviceEffect::Leaves},
    {"-help", "-?", cmdUsage, DeviceEffect::Leaves},
    {"--help", "-h", cmdUsage, DeviceEffect::Leaves},
    {"version", "ver", cmdVersion, DeviceEffect::Leaves},
    {"-version", "-ver", cmdVersion, DeviceEffect::Leaves},
    {"--version", "-v", cmdVersion, DeviceEffect::Leaves},
}};

// The exit status for the command's outcome: 0 for the outcomes that are
// successes. A standard output that failed makes it 1 whatever the command
// achieved, since the caller did not get what it printed.
int statusOf(RunOutcome outcome)
{
    return isSuccess(outcome) && !coutFailed() ? 0 : 1;
}

// The exit status, after the one line that says standard output failed: it
// goes to standard error, because standard output is what failed.
int exitStatus(RunOutcome outcome)
{
    const int error = coutError();
    if (error == 0)
        return statusOf(outcome);
    Console::writeStandardError(std::string(ProgramName) + ": Standard output: " + std::strerror(error)
                                + ".\n");
    return 1;
}

// The trace is out of band: a script that captures what the command prints
// must not find the trace's complaint in it. Its one message goes to
// standard error, written at once as the line about standard output is.
void cerrTraceOpenFailure(const std::string& file)
{
    Console::writeStandardError(std::string(ProgramName) + ": Trace: \"" + printEscaped(file) + "\": Open failure.\n");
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

// An empty variable is the usual way to switch the trace off for one run.
void startTrace(const ArgList& args)
{
    const std::optional<std::string> traceFile = environmentValue(Trace::Variable);
    if (traceFile && !traceFile->empty()
        && !Trace::start(*traceFile, ProgramName, ProgramVersion, {args.begin(), args.end()}))
        cerrTraceOpenFailure(*traceFile);
}

// The handler's outcome, with hang-ups handled as the command's effect on
// a device wants; an unknown command is an outcome of its own.
RunOutcome runCommand(const Command* command, const ArgList& args, RunFacts::Notes& notes)
{
    if (command == nullptr)
        return failWith(RunOutcome::UnknownCommand,
                        "Unknown command \"" + printEscaped(args.front()) + "\".");
    if (command->effect == DeviceEffect::Changes)
        Interrupt::finishDespiteHangUp();
    else
        Interrupt::endWaitsAtFirstRequest();
    return command->handler(args, notes);
}

// After the command: the record's end, the closing empty line and the exit
// status, or the end by a signal that was held or finished despite.
int endRun(RunOutcome outcome)
{
    // A hang-up that the command finished despite still ends the run, as
    // killed by it, and so does a request that the command held until it
    // came to a stop; the record says what the shell will see.
    const int held = Interrupt::heldRequest();
    const int hungUp = Interrupt::hangUpStatus();
    const int endingRequest = held != 0 ? held : hungUp != 0 ? HangUpSignal : 0;
    const int endingStatus = held != 0 ? Interrupt::exitStatusFor(held) : hungUp;
    const bool recorded =
        RunRecord::finish(outcome, endingStatus != 0 ? endingStatus : statusOf(outcome), endingRequest);
    // A signal that the command finished despite (no record took it up):
    // the run ends by it all the same.
    Interrupt::endIfRequested();
    coutLine("");
    const int status = exitStatus(recorded ? outcome : RunOutcome::Failed);
    Interrupt::endIfHeld();
    Interrupt::endIfHungUp();
    return status;
}

}  // namespace

int runProgram(const std::vector<std::string>& arguments)
{
    if (!Console::prepare())
        return 1;
    Interrupt::install();

    const ArgList args(arguments.begin(), arguments.end());
    // What the command learns for the run's record; the record reads it
    // also when a signal ends the run inside the command.
    RunFacts::Notes notes;

    // The report opens first, before even the trace: a run whose record
    // cannot be kept does nothing.
    const Command* command = findCommand(args);
    if (wantsRecord(command)
        && !RunRecord::start(args, command ? command->name : args.empty() ? std::string() : args.front(),
                          notes.facts())) {
        coutLine("");
        return exitStatus(RunOutcome::Failed);
    }
    if (RunRecord::isOn())
        notes.keepRecord();
    startTrace(args);

    if (args.empty()) {
        const RunOutcome outcome = failLine(RunOutcome::UnknownCommand, std::string(ProgramName) +
                                                                           " ...? : Missing command (Use " +
                                                                           ProgramName + " help).");
        // This one message stands without the closing empty line.
        RunRecord::finish(outcome, statusOf(outcome), 0);
        return exitStatus(outcome);
    }
    return endRun(runCommand(command, args, notes));
}
