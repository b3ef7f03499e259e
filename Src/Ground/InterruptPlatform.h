// What the interrupt handling needs from its platform: InterruptPosix.cpp
// (signals) and InterruptWin32.cpp (console control events) each give it.
// No concern of Interrupt's users.
#pragma once

namespace Interrupt {

// The request of a hang-up (the terminal, the session or the console went
// away): SIGHUP's number, on every platform.
inline constexpr int HangUpRequest = 1;

// For a handler: takes note of a request to end (a signal number) while a
// guard exists and no request is pending, and returns true; false when the
// program must end now, as it would without handlers. A hang-up under
// finishDespiteHangUp is noted whatever else holds. Safe inside a signal
// handler and from another thread.
bool noteRequest(int request);

namespace Platform {

// Installs the handlers, which call noteRequest.
void installHandlers();
// The exit status a caller sees for a program that the request ended.
int exitStatusFor(int request);
// Ends the program as the platform ends one that the request ended.
[[noreturn]] void endAsRequested(int request);

}  // namespace Platform

}  // namespace Interrupt
