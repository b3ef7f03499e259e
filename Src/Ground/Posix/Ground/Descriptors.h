// What the POSIX files of every layer share about descriptors. Found only in
// the POSIX build (Src/Ground/CMakeLists.txt), so shared code cannot reach it.
#pragma once

#include <chrono>
#include <cstddef>

namespace Descriptors {

// Writes all of data, again after a signal interrupted a write and for what
// a partial write left; false when some of it could not be written.
bool writeAll(int fd, const void* data, std::size_t size);
// Clears O_NONBLOCK on the descriptor; false when that fails.
bool makeBlocking(int fd);
// Sets O_NONBLOCK on the descriptor; false when that fails.
bool makeNonBlocking(int fd);
// Closes the descriptor, if any, ignoring the result.
void closeQuietly(int fd);
// Waits until the descriptor is ready for events or the moment has come,
// through signals and poll's rounding of its timeout: the events that
// happened (POLLHUP and POLLERR included), 0 when the moment came first,
// -1 with errno on a failure of poll itself.
int awaitReady(int fd, short events, std::chrono::steady_clock::time_point until);

}  // namespace Descriptors
