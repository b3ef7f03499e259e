// The handler only notes the signal; everything that is not safe inside a
// signal handler (closing a link, printing, the trace) happens in
// endIfRequested, on the program's own path.
#include "Ground/Interrupt.h"

#include "Ground/Ground.h"
#include "Ground/Trace.h"

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

namespace Interrupt {

namespace {

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t guardsAlive = 0;
volatile std::sig_atomic_t pendingSignal = 0;
std::vector<Guard*> guards;
void (*lastWords)(int) = nullptr;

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

extern "C" void onSignal(int signalNumber)
{
    // Nothing of ours in flight, or the user insists: the default action,
    // which the signal being blocked in its own handler delays only until
    // this handler returns.
    if (guardsAlive == 0 || pendingSignal != 0) {
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
        return;
    }
    pendingSignal = signalNumber;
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
    for (int signalNumber : HandledSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

Guard::Guard(std::function<void()> cleanupAction) : cleanup(std::move(cleanupAction))
{
    guards.push_back(this);
    guardsAlive = static_cast<std::sig_atomic_t>(guards.size());
}

Guard::~Guard()
{
    guards.erase(std::remove(guards.begin(), guards.end(), this), guards.end());
    guardsAlive = static_cast<std::sig_atomic_t>(guards.size());
}

void endIfRequested()
{
    const int signalNumber = pendingSignal;
    if (signalNumber == 0)
        return;
    endOpenLine();
    // A cleanup may destroy its own guard or others (closing a link does),
    // so each is taken off the list before it runs.
    while (!guards.empty()) {
        Guard* guard = guards.back();
        guards.pop_back();
        if (guard->cleanup)
            guard->cleanup();
    }
    guardsAlive = 0;
    Trace::event("ended by signal " + std::to_string(signalNumber));
    if (lastWords)
        lastWords(signalNumber);
    endAsKilledBy(signalNumber);
}

void setLastWords(void (*hook)(int signalNumber))
{
    lastWords = hook;
}

}  // namespace Interrupt
