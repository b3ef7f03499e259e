// The handlers only note a request to end; everything that is not safe
// inside a signal handler, or from the thread that Windows runs a console
// handler on (closing a link, printing, the trace), happens in
// endIfRequested, on the program's own path.
#include "Ground/Interrupt.h"

#include "Ground/Ground.h"
#include "Ground/InterruptPlatform.h"
#include "Ground/Trace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

namespace Interrupt {

namespace {

// Lock-free atomics: safe in a signal handler and between threads.
std::atomic<int> guardsAlive{0};
std::atomic<int> noted{0};
std::atomic<bool> insisted{false};
std::atomic<bool> waitsEndAtFirst{false};
std::atomic<bool> hangUpTolerated{false};
std::atomic<bool> hungUp{false};
std::atomic<bool> holdingFirst{false};
std::atomic<int> held{0};
std::vector<Guard*> guards;
void (*lastWords)(int) = nullptr;

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

[[noreturn]] void endBy(int request)
{
    Trace::event("ended by signal " + std::to_string(request));
    if (lastWords)
        lastWords(request);
    Platform::endAsRequested(request);
}

}  // namespace

bool noteRequest(int request)
{
    if (holdingFirst.load()) {
        int none = 0;
        if (held.compare_exchange_strong(none, request))
            return true;
    }
    // Whatever came before, a hang-up asks for nothing here; a SIGINT or
    // SIGTERM after it is the user's first request to stop.
    if (request == HangUpRequest && hangUpTolerated.load()) {
        hungUp = true;
        return true;
    }
    // Nothing of ours in flight, or the user insists a third time: end now.
    if (guardsAlive.load() == 0)
        return false;
    int none = 0;
    if (noted.compare_exchange_strong(none, request))
        return true;
    // The second request ends the run at its current wait, with the same
    // cleanups and the record; the run's first request stays the one it
    // ends by.
    bool before = false;
    return insisted.compare_exchange_strong(before, true);
}

void install()
{
    Platform::installHandlers();
}

void finishDespiteHangUp()
{
    hangUpTolerated = true;
}

void holdFirstRequest()
{
    waitsEndAtFirst = false;
    hangUpTolerated = true;
    holdingFirst = true;
}

int heldRequest()
{
    return held.load();
}

void endIfHeld()
{
    const int request = held.load();
    if (request == 0)
        return;
    endOpenLine();
    endBy(request);
}

void endWaitsAtFirstRequest()
{
    waitsEndAtFirst = true;
}

void endIfWaitEnds()
{
    if (noted.load() != 0 && (waitsEndAtFirst.load() || insisted.load()))
        endIfRequested();
}

void pause(int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        endIfWaitEnds();
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            left, std::chrono::milliseconds(WaitSliceMilliseconds)));
    }
}

int pendingRequest()
{
    return noted.load();
}

int exitStatusFor(int request)
{
    return Platform::exitStatusFor(request);
}

const char* requestName(int request)
{
    switch (request) {
    case 1:
        return "SIGHUP";
    case 2:
        return "SIGINT";
    case 15:
        return "SIGTERM";
    default:
        return "signal";
    }
}

Guard::Guard(std::function<void()> cleanupAction) : cleanup(std::move(cleanupAction))
{
    guards.push_back(this);
    guardsAlive = static_cast<int>(guards.size());
}

Guard::~Guard()
{
    guards.erase(std::remove(guards.begin(), guards.end(), this), guards.end());
    guardsAlive = static_cast<int>(guards.size());
}

void endIfRequested()
{
    const int request = noted.load();
    if (request == 0)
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
    endBy(request);
}

int hangUpStatus()
{
    return hungUp.load() ? Platform::exitStatusFor(HangUpRequest) : 0;
}

void endIfHungUp()
{
    if (!hungUp.load())
        return;
    endOpenLine();
    endBy(HangUpRequest);
}

void setLastWords(void (*hook)(int signalNumber))
{
    lastWords = hook;
}

}  // namespace Interrupt
