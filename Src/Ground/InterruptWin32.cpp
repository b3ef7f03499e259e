// Ctrl-C, Ctrl-Break and a closed console window, handled as SIGINT, SIGTERM
// and SIGHUP are on POSIX systems. Windows runs the handler on a thread of
// its own while the program goes on, so noting the request is all it does
// unless the program must end now.
#include "Ground/ConsoleControl.h"
#include "Ground/Console.h"
#include "Ground/InterruptPlatform.h"

#include <windows.h>

namespace ConsoleControl {

namespace {

// The POSIX numbers, so that the trace says the same on both platforms.
constexpr int Interrupt = 2;
constexpr int Terminate = 15;
constexpr int HangUp = 1;

BOOL WINAPI onControlEvent(DWORD event)
{
    return handle(event) ? TRUE : FALSE;
}

}  // namespace

int requestFor(unsigned long event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return Interrupt;
    case CTRL_BREAK_EVENT:
        return Terminate;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return HangUp;
    default:
        return 0;
    }
}

bool endsWithHandler(unsigned long event)
{
    return requestFor(event) == HangUp;
}

bool handle(unsigned long event)
{
    const int request = requestFor(event);
    if (request == 0)
        return false;
    if (!Interrupt::noteRequest(request))
        Interrupt::Platform::endAsRequested(request);
    // The console goes away once this returns, and the process with it:
    // the program's own path ends it first (Windows allows some seconds).
    if (endsWithHandler(event))
        ::Sleep(INFINITE);
    return true;
}

}  // namespace ConsoleControl

namespace Interrupt::Platform {

void installHandlers()
{
    ::SetConsoleCtrlHandler(ConsoleControl::onControlEvent, TRUE);
}

int exitStatusFor(int)
{
    // The DWORD exit code read as the signed number that PowerShell's
    // $LASTEXITCODE shows.
    return static_cast<int>(static_cast<long long>(ConsoleControl::ExitCode) - 0x100000000LL);
}

void endAsRequested(int)
{
    // Standard output is written unbuffered line by line and the trace
    // likewise; only the console's code page is left to put back.
    Console::restore();
    ::ExitProcess(ConsoleControl::ExitCode);
}

}  // namespace Interrupt::Platform
