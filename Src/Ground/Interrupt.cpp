// The rules of a signal's arrival and of the run's end. The handler only
// notes the signal; everything that is not safe inside a signal handler
// (closing a link, printing, the trace) happens in endIfRequested and
// endIfHungUp, on the program's own path. How a signal arrives and how the
// program ends by one is the platform's (InterruptPlatform.h).
#include "Ground/Interrupt.h"

#include "Ground/Ground.h"
#include "Ground/InterruptPlatform.h"
#include "Ground/Trace.h"

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

namespace Interrupt {

namespace {

volatile std::sig_atomic_t guardsAlive = 0;
volatile std::sig_atomic_t pendingSignal = 0;
volatile std::sig_atomic_t hangUpTolerated = 0;
volatile std::sig_atomic_t hungUp = 0;
std::vector<Guard*> guards;

[[noreturn]] void endBy(int signalNumber)
{
    Trace::event("ended by signal " + std::to_string(signalNumber));
    Platform::endAsKilledBy(signalNumber);
}

}  // namespace

namespace Platform {

Response onSignal(int signalNumber, bool hangUp)
{
    // Whatever came before, a hang-up asks for nothing here; a SIGINT or
    // SIGTERM after it is the user's first request to stop.
    if (hangUp && hangUpTolerated != 0) {
        hungUp = 1;
        return Response::Noted;
    }
    // Nothing of ours in flight, or the user insists.
    if (guardsAlive == 0 || pendingSignal != 0)
        return Response::EndAtOnce;
    pendingSignal = signalNumber;
    return Response::Noted;
}

}  // namespace Platform

void finishDespiteHangUp()
{
    hangUpTolerated = 1;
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
    endBy(signalNumber);
}

void endIfHungUp()
{
    if (hungUp == 0)
        return;
    endOpenLine();
    endBy(Platform::hangUpSignal());
}

}  // namespace Interrupt
