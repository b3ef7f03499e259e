// durevu-sim stops on SIGINT and SIGTERM.
#include "SimSignals.h"

#include <csignal>

namespace gwsim {

namespace {

std::atomic<bool>* stopFlag = nullptr;

extern "C" void onSignal(int)
{
    if (stopFlag) *stopFlag = true;
}

}  // namespace

void catchStopSignals(std::atomic<bool>& stop)
{
    // Stored before the handlers are installed, so the first signal already finds its flag.
    stopFlag = &stop;
    // Writing to a closed connection then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace gwsim
