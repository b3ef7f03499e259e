// What the interrupt handling needs from its platform: InterruptPosix.cpp
// (signals) and InterruptWin32.cpp (console control events) each give it.
// No concern of Interrupt's users.
#pragma once

namespace Interrupt {

// For a handler: takes note of a request to end (a signal number) while a
// guard exists and no request is pending, and returns true; false when the
// program must end now, as it would without handlers. Safe inside a signal
// handler and from another thread.
bool noteRequest(int request);

namespace Platform {

// Installs the handlers, which call noteRequest.
void installHandlers();
// Ends the program as the platform ends one that the request ended.
[[noreturn]] void endAsRequested(int request);

}  // namespace Platform

}  // namespace Interrupt
