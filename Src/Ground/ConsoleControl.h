// Windows's console control events as the requests to end that signals are
// on POSIX systems; the seam that the Windows tests reach, since Wine does
// not deliver these events as Windows does.
#pragma once

namespace ConsoleControl {

// The request (the number of the POSIX signal it stands for) of a console
// control event: Ctrl-C is SIGINT (2), Ctrl-Break SIGTERM (15), a closed
// console window, a log-off or a shutdown SIGHUP (1). 0 for any other event,
// which is not ours to handle.
int requestFor(unsigned long event);
// True for the events after which Windows ends the process as soon as the
// handler returns (the console closes): the handler must then wait for the
// program's own end.
bool endsWithHandler(unsigned long event);
// The handler that InterruptWin32 installs, for calling it directly: true
// when the event was handled (noted) and the program goes on.
bool handle(unsigned long event);

// The exit code of a process that a console control event ended, which
// Windows gives one that had no handler (STATUS_CONTROL_C_EXIT).
inline constexpr unsigned long ExitCode = 0xC000013AUL;

}  // namespace ConsoleControl
