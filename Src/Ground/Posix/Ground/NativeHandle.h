// What the program holds of the system on POSIX: descriptors. Every layer
// holds an open file, line or socket as one of these types, none as its
// constant, so that a header shared by both platforms needs no system
// header. The Windows build picks its own NativeHandle.h
// (Src/Ground/CMakeLists.txt).
#pragma once

// An open file or serial line.
using FileHandle = int;
inline constexpr FileHandle NoFile = -1;
// A connected socket.
using SocketHandle = int;
inline constexpr SocketHandle NoSocket = -1;
