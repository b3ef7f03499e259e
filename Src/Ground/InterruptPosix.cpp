// Signals as POSIX delivers them, for the rules in Interrupt.cpp.
#include "Ground/Interrupt.h"
#include "Ground/InterruptPlatform.h"

#include <csignal>

#include <unistd.h>

namespace Interrupt {

namespace {

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onSignal(int signalNumber)
{
    if (Platform::onSignal(signalNumber, signalNumber == SIGHUP) == Platform::Response::Noted)
        return;
    // The default action, which the signal being blocked in its own
    // handler delays only until this handler returns.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

bool ignoredByCaller(int signalNumber)
{
    struct sigaction current {};
    return ::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void install()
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

namespace Platform {

int hangUpSignal()
{
    return SIGHUP;
}

[[noreturn]] void endAsKilledBy(int signalNumber)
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
