// The seam between the rules of Interrupt (Interrupt.cpp) and the
// platform's way of delivering and acting on a signal (InterruptPosix.cpp);
// no concern of Interrupt's users.
#pragma once

namespace Interrupt::Platform {

// What the platform's handler does with a signal that arrived.
enum class Response {
    Noted,      // taken note of; the program acts on it on its own path
    EndAtOnce,  // the signal's default action, now
};

// The rules, for the platform's handler; safe inside a signal handler.
// hangUp: the signal says that the terminal or the session went away.
Response onSignal(int signalNumber, bool hangUp);

// The platform's signal number of a hang-up.
int hangUpSignal();

// Ends the program as killed by the signal.
[[noreturn]] void endAsKilledBy(int signalNumber);

}  // namespace Interrupt::Platform
