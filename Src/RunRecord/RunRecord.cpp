// The report's life in a run: opened before the command does anything, so
// that a report that cannot be written stops the run before any device is
// touched; written once at the end, by the program's end or by the signal
// that ends it.
#include "RunRecord/RunRecord.h"

#include "Commands/RunFacts.h"
#include "Ground/Environment.h"
#include "Ground/EscapedText.h"
#include "Ground/Ground.h"
#include "Ground/Interrupt.h"
#include "Ground/RunLog.h"
#include "Ground/UtcTime.h"
#include "RunRecord/HostName.h"
#include "Ground/LocalOffset.h"
#include "RunRecord/Record.h"
#include "RunRecord/RecordFile.h"

#include <chrono>
#include <optional>


namespace RunRecord {

namespace {

struct Run {
    std::string path;
    RecordFile file;
    ArgList args;
    std::string command;
    const RunFacts::Facts* facts = nullptr;
    std::string startTime;
    int utcOffset = 0;
    std::chrono::steady_clock::time_point started;
    bool written = false;
    // Holds a signal back for the whole run, not only while a link is open:
    // a signal that ended the run at once would leave no record. Links and
    // the end of the run (finish) act on it.
    std::optional<Interrupt::Guard> holdSignals;
};

std::optional<Run> run;

std::vector<std::string> outputLines()
{
    std::vector<std::string> lines;
    const std::string& text = RunLog::output();
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            lines.push_back(text.substr(begin));
            break;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// A variable that is set and not empty: an empty one is how a shell
// clears it for one run.
std::optional<std::string> setting(const char* name)
{
    std::optional<std::string> value = environmentValue(name);
    if (value && value->empty())
        value.reset();
    return value;
}

bool write(RunOutcome outcome, int status, int request)
{
    if (!run || run->written)
        return true;
    run->written = true;
    RunSummary summary;
    summary.version = ProgramVersion;
    summary.startTime = run->startTime;
    summary.utcOffsetMinutes = run->utcOffset;
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run->started).count();
    summary.host = hostName();
    summary.operatorName = setting("DUREVU_OPERATOR");
    summary.station = setting("DUREVU_STATION");
    summary.job = setting("DUREVU_JOB");
    summary.command = run->command;
    summary.args.assign(run->args.begin(), run->args.end());
    summary.status = status;
    summary.outcome = outcome;
    if (request != 0)
        summary.signal = Interrupt::requestName(request);
    summary.outputFailed = coutFailed();
    summary.output = outputLines();
    const bool written = run->file.append(recordLine(summary, *run->facts, RunLog::counters()));
    run->file.close();
    return written;
}

void sayWriteFailure()
{
    coutMessage("Report: \"" + printEscaped(run->path) + "\": Write failure.");
}

void onSignal(int request)
{
    // The command did not come to its end.
    if (!write(RunOutcome::Interrupted, Interrupt::exitStatusFor(request), request))
        sayWriteFailure();
}

}  // namespace

bool start(const ArgList& args, const std::string& command, const RunFacts::Facts& facts)
{
    const std::optional<std::string> path = environmentValue(Variable);
    if (!path || path->empty())
        return true;
    run.emplace();
    run->started = std::chrono::steady_clock::now();
    const auto now = std::chrono::system_clock::now();
    run->startTime = printUtcTime(now, UtcPrecision::Milliseconds);
    run->utcOffset = localOffsetMinutes(std::chrono::system_clock::to_time_t(now));
    run->path = *path;
    if (!run->file.open(run->path)) {
        coutMessage("Report: \"" + printEscaped(run->path) + "\": Open failure.");
        run.reset();
        return false;
    }
    run->args = args;
    run->command = command;
    run->facts = &facts;
    RunLog::keepOutput();
    Interrupt::setLastWords(onSignal);
    run->holdSignals.emplace([] {});
    return true;
}

bool isOn()
{
    return run.has_value();
}

bool finish(RunOutcome outcome, int status, int request)
{
    if (!run)
        return true;
    // A signal held back since the last exchange, or during a command
    // without a link, ends the run here. The command came to its end, so the
    // record keeps what it did to the device and names the signal beside.
    if (const int pending = Interrupt::pendingRequest(); pending != 0) {
        if (!write(outcome, Interrupt::exitStatusFor(pending), pending))
            sayWriteFailure();
        Interrupt::endIfRequested();
    }
    // Still held while the line waits for the file's lock: a signal then
    // is acted on by the caller once the line is there.
    const bool written = write(outcome, status, request);
    run->holdSignals.reset();
    if (written)
        return true;
    sayWriteFailure();
    return false;
}

}  // namespace RunRecord
