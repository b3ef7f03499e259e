// SIGINT, SIGTERM and SIGHUP: noted while a guard exists (a hang-up also
// under finishDespiteHangUp), the default action otherwise; the end comes as
// killed by the signal, so that a shell loop stops as it expects. A signal
// that was ignored at the start stays ignored.
#include "Ground/InterruptPlatform.h"

#include <csignal>

#include <unistd.h>

namespace Interrupt {

namespace {

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP};
static_assert(SIGHUP == HangUpRequest);

extern "C" void onSignal(int signalNumber)
{
    // The default action, which the signal being blocked in its own handler
    // delays only until this handler returns.
    if (!noteRequest(signalNumber)) {
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
    }
}

bool ignoredByCaller(int signalNumber)
{
    struct sigaction current {};
    return ::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

namespace Platform {

void installHandlers()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    // SA_RESTART: a write to standard output or a link must not fail for a
    // noted signal. The waits for a reply use poll, which returns anyway.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : HandledSignals) {
        // Whoever started durevu under nohup, or in the background of a
        // shell without job control, asked for that signal to pass it by.
        if (!ignoredByCaller(signalNumber))
            ::sigaction(signalNumber, &action, nullptr);
    }
}

int exitStatusFor(int signalNumber)
{
    return 128 + signalNumber;
}

void endAsRequested(int signalNumber)
{
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigemptyset(&standard.sa_mask);
    ::sigaction(signalNumber, &standard, nullptr);
    sigset_t just;
    ::sigemptyset(&just);
    ::sigaddset(&just, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
    ::raise(signalNumber);
    // Not reached for these signals; the shell's convention all the same.
    ::_exit(128 + signalNumber);
}

}  // namespace Platform

}  // namespace Interrupt
