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
#include <string>
#include <vector>

namespace Interrupt {

namespace {

// Lock-free atomics: safe in a signal handler and between threads.
std::atomic<int> guardsAlive{0};
std::atomic<int> pendingRequest{0};
std::atomic<bool> hangUpTolerated{false};
std::atomic<bool> hungUp{false};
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
    // Whatever came before, a hang-up asks for nothing here; a SIGINT or
    // SIGTERM after it is the user's first request to stop.
    if (request == HangUpRequest && hangUpTolerated.load()) {
        hungUp = true;
        return true;
    }
    // Nothing of ours in flight, or the user insists: end now.
    if (guardsAlive.load() == 0)
        return false;
    int none = 0;
    return pendingRequest.compare_exchange_strong(none, request);
}

void install()
{
    Platform::installHandlers();
}

void finishDespiteHangUp()
{
    hangUpTolerated = true;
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
    const int request = pendingRequest.load();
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
    return hungUp.load() ? 128 + HangUpRequest : 0;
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
