# Builds Tarnwick.exe through MinGW-w64 as a sub-build of its own (see
# patcher/windows) and makes its Wine tests part of this tree's ctest run.
# TARNWICK_WINDOWS_ARCH=i686 builds the 32-bit program instead: it needs a
# 32-bit kit and Debian's g++-mingw-w64-i686-posix, and cannot be tested on
# this machine's Wine, so the 64-bit program is the one built and tested.
include(ExternalProject)

set(TARNWICK_WINDOWS_ARCH x86_64 CACHE STRING "Processor of Tarnwick.exe: x86_64 (tested) or i686")
set_property(CACHE TARNWICK_WINDOWS_ARCH PROPERTY STRINGS x86_64 i686)
if(NOT TARNWICK_WINDOWS_ARCH MATCHES "^(x86_64|i686)$")
  message(FATAL_ERROR "TARNWICK_WINDOWS_ARCH must be x86_64 or i686")
endif()

set(TARNWICK_WINDOWS_BINARY_DIR ${CMAKE_BINARY_DIR}/patcher-windows)
ExternalProject_Add(tarnwick-windows
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/patcher/windows
  BINARY_DIR ${TARNWICK_WINDOWS_BINARY_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-${TARNWICK_WINDOWS_ARCH}.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DDIST_DIR=${DIST_DIR}
    -DKORVANE_WINE_RUNNER=${KORVANE_WINE_RUNNER}
    -DKORVANE_TEST_ENV_DIR=${KORVANE_TEST_ENV_DIR}
    -DKORVANE_WINE_PREFIX=${KORVANE_WINE_PREFIX}
    -DTARNWICK_LOOPBACK_BASE_URL=${TARNWICK_LOOPBACK_BASE_URL}
    ${KORVANE_SETTINGS_ARGS}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_CONFIGURE ON
  # ./dev demo configures it, then builds only the program.
  STEP_TARGETS configure
)

file(WRITE ${CMAKE_BINARY_DIR}/tarnwick-windows-tests.cmake
     "subdirs(\"${TARNWICK_WINDOWS_BINARY_DIR}\")\n")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY
             TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/tarnwick-windows-tests.cmake)
