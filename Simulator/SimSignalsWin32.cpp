// durevu-sim stops on Ctrl-C, Ctrl-Break, the console's close, a log-off or
// a shutdown. The handler runs on a thread of its own and only sets the
// flag; the serving loop notices it within its bounded wait and ends the
// program as after a signal, removing the port file. After the last three
// events the system ends the process once the handler returns, so the
// handler gives the loop that time first.
#include "SimSignals.h"

#include <windows.h>

namespace gwsim {

namespace {

std::atomic<bool>* stopFlag = nullptr;

// Far more than one bounded wait of the serving loop; the system allows a
// handler some seconds.
constexpr DWORD GraceMillis = 2000;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (stopFlag) *stopFlag = true;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(GraceMillis);
    return TRUE;
}

}  // namespace

void catchStopSignals(std::atomic<bool>& stop)
{
    stopFlag = &stop;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace gwsim
