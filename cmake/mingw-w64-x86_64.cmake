# Cross-compiling durevu for 64-bit Windows on Debian with mingw-w64
# (packages g++-mingw-w64-x86-64, and wine for the tests):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DUREVU_MINGW_PREFIX x86_64-w64-mingw32)
# The POSIX thread model: std::thread and std::mutex exist only there in
# GCC 12's runtime (the simulator serves its clients on threads).
set(CMAKE_C_COMPILER ${DUREVU_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DUREVU_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DUREVU_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DUREVU_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One file to copy onto a laptop: libgcc, libstdc++ and winpthread are linked
# in, so the program needs only the DLLs that come with Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
