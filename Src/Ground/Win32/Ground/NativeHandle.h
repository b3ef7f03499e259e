// What the program holds of the system on Windows: a HANDLE for a file or a
// COM port, a Winsock SOCKET, as their plain types, so that a header shared
// by both platforms needs no <windows.h>. The POSIX build picks its own
// NativeHandle.h.
#pragma once

#include <cstdint>

// An open file or COM port (a HANDLE); none is held as a null pointer,
// never as INVALID_HANDLE_VALUE.
using FileHandle = void*;
inline constexpr FileHandle NoFile = nullptr;
// A connected socket (a SOCKET); none is INVALID_SOCKET.
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle NoSocket = ~SocketHandle(0);
