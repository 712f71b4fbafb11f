# Builds Tarnwick.exe through MinGW-w64 as a sub-build of its own (see
# patcher/windows) and makes its Wine tests part of this tree's ctest run.
# TARNWICK_WINDOWS_ARCH=i686 builds the 32-bit program instead: it needs a
# 32-bit kit and Debian's g++-mingw-w64-i686-posix, and cannot be tested on
# this machine's Wine, so the 64-bit program is the one built and tested.
include(${CMAKE_CURRENT_LIST_DIR}/WindowsSubBuild.cmake)

set(TARNWICK_WINDOWS_ARCH x86_64 CACHE STRING "Processor of Tarnwick.exe: x86_64 (tested) or i686")
set_property(CACHE TARNWICK_WINDOWS_ARCH PROPERTY STRINGS x86_64 i686)
if(NOT TARNWICK_WINDOWS_ARCH MATCHES "^(x86_64|i686)$")
  message(FATAL_ERROR "TARNWICK_WINDOWS_ARCH must be x86_64 or i686")
endif()

set(TARNWICK_WINDOWS_BINARY_DIR ${CMAKE_BINARY_DIR}/patcher-windows)
korvane_add_windows_subbuild(tarnwick-windows
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/patcher/windows
  BINARY_DIR ${TARNWICK_WINDOWS_BINARY_DIR}
  ARCH ${TARNWICK_WINDOWS_ARCH}
  CMAKE_ARGS
    -DKORVANE_WINE_RUNNER=${KORVANE_WINE_RUNNER}
    -DTARNWICK_LOOPBACK_BASE_URL=${TARNWICK_LOOPBACK_BASE_URL}
    -DTARNWICK_LOOPBACK_HTTPS_BASE_URL=${TARNWICK_LOOPBACK_HTTPS_BASE_URL}
    # The patcher's own setting, kept from the launcher's sub-build.
    -DPATCH_LIST_PUBLIC_KEYS=${PATCH_LIST_PUBLIC_KEYS}
  OPTIONS
    # The first configure builds the Qt kit, with a line per stage.
    USES_TERMINAL_CONFIGURE ON
    # ./dev demo configures it, then builds only the program.
    STEP_TARGETS configure
)

# The kit script runs from CMake's own configure, with CC and CXX set.
add_test(NAME windows_qt_kit_environment COMMAND ${CMAKE_SOURCE_DIR}/cmake/windows-qt-env-test.sh)
