// Ending a run on SIGINT, SIGTERM or SIGHUP without leaving the line in a
// state that spoils the next run: while a link is open, the first signal
// only takes note, the exchange in flight ends with its reply or its
// timeout, the link is closed as a normal end closes it, and the program
// then ends as killed by that signal, so that a shell loop stops as it
// expects. A second signal ends it at once.
//
// A hang-up (SIGHUP: the terminal or the session went away) is no request
// to stop. For a command that changes a device it only takes note: the
// command finishes, and the run then ends as killed by SIGHUP. A device
// left halfway, in its program loader with half a firmware, would be worse
// than a missing report.
#pragma once

#include <functional>

namespace Interrupt {

// Installs the handlers. Before that, and while no Guard exists, the
// signals keep their default action: nothing is then in flight. A signal
// that the caller left ignored (nohup, a background job) stays ignored.
void install();

// For the rest of the run, a hang-up is noted and changes nothing until
// endIfHungUp; a second one changes nothing either. SIGINT and SIGTERM stay
// as they are. Called before a command that changes a device starts.
void finishDespiteHangUp();

// When a hang-up was noted under finishDespiteHangUp: ends an open
// progress line, records the end in the trace and ends the program as
// killed by SIGHUP. Returns at once otherwise. Called once the command is
// over and its links are closed.
void endIfHungUp();
// The status the shell will see for a run that endIfHungUp ends (128 + the
// signal's number), once a hang-up was noted; 0 otherwise. For the record of
// the run, which is written before that end.
int hangUpStatus();

// While a Guard exists, the signals are deferred; its cleanup runs (the
// newest guard first) before the program ends on a deferred signal.
class Guard {
public:
    explicit Guard(std::function<void()> cleanup);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    friend void endIfRequested();
    std::function<void()> cleanup;
};

// When a signal has arrived: ends an open progress line, runs the guards'
// cleanups, records the end in the trace and ends the program as killed by
// the signal. Returns at once otherwise. Called where no exchange is in
// flight: between two exchanges and in pauses.
void endIfRequested();

// Runs once a deferred signal has ended the run, after the cleanups and
// just before the signal is raised again, with the signal's number: the
// place for what the run must still leave behind. One hook; null removes it.
void setLastWords(void (*hook)(int signalNumber));

}  // namespace Interrupt
