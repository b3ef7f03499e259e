// Ending a run on SIGINT, SIGTERM or SIGHUP without leaving the line in a
// state that spoils the next run: while a link is open, the first signal
// only takes note, the exchange in flight of a command that changes a device
// ends with its reply or its timeout, the command stops before its next
// exchange (or comes to its end when that was its last), the link is closed
// as a normal end closes it, and the program then ends as killed by that
// signal, so that a shell loop stops as it expects. A command that only reads has nothing to
// finish: the first signal ends whatever it waits for (a reply, a connect, a
// pause) at once. A second signal ends any run at once, through the same
// cleanups; a third one takes the signal's default action.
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

// For the rest of the run, the first SIGINT or SIGTERM ends every wait at
// once (endIfWaitEnds): for the commands that only read. Called before such
// a command starts.
void endWaitsAtFirstRequest();

// Ends the program as endIfRequested does when a noted request is to end
// the current wait: the run only reads, or the user asked twice. Returns at
// once otherwise. Every wait of the links calls it at least every
// WaitSlice.
void endIfWaitEnds();
inline constexpr int WaitSliceMilliseconds = 50;
// Sleeps for the time given, ending as endIfWaitEnds says.
void pause(int milliseconds);

// For the rest of the run, the first SIGINT, SIGTERM or SIGHUP is held:
// it ends no wait and no exchange, and the command asks heldRequest()
// where it may stop (between two devices, for one). Every later signal
// acts as the first one does under finishDespiteHangUp: a hang-up changes
// nothing, SIGINT or SIGTERM stop the run before its next exchange. Called
// by a command that works on device after device, before the first.
void holdFirstRequest();
// The held request (signal number); 0 for none.
int heldRequest();
// When a request was held: ends an open progress line, records the end in
// the trace and ends the program as killed by that signal. Returns at once
// otherwise. Called once the command is over and its links are closed.
void endIfHeld();

// The request (signal number) noted and not yet acted on; 0 for none.
int pendingRequest();
// The exit status that the caller sees for a run that the request ended:
// 128 + the signal's number on POSIX systems; on Windows the console
// event's exit code as a signed number, as PowerShell shows it.
int exitStatusFor(int request);
// "SIGINT", "SIGTERM", "SIGHUP"; the numbers are the POSIX ones on every
// platform.
const char* requestName(int request);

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
