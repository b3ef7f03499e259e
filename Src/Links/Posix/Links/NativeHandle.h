// What a link holds of the system on POSIX: descriptors. The Windows build
// picks its own (Src/Links/CMakeLists.txt).
#pragma once

// An open serial line.
using FileHandle = int;
inline constexpr FileHandle NoFile = -1;
// A connected socket.
using SocketHandle = int;
inline constexpr SocketHandle NoSocket = -1;
