# Cross-compiles a 32-bit Windows program with MinGW-w64 (see mingw-w64.cmake).
# Needs Debian's g++-mingw-w64-i686-posix. Its programs cannot run under this
# machine's Wine (no 32-bit support in the kernel), so nothing built with it
# is tested here.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
