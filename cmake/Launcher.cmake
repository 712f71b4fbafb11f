# Builds Wexmoor through MinGW-w64 as a sub-build of its own, and makes its
# tests (run under Wine) part of this tree's ctest run.
include(ExternalProject)

# The JSON library is header-only; the cross build gets a copy of Debian's
# headers so that it never searches the host's /usr/include.
find_path(KORVANE_NLOHMANN_HEADER nlohmann/json.hpp REQUIRED)
file(COPY ${KORVANE_NLOHMANN_HEADER}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/deps/include)

set(KORVANE_LAUNCHER_BINARY_DIR ${CMAKE_BINARY_DIR}/launcher)
ExternalProject_Add(wexmoor
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/launcher
  BINARY_DIR ${KORVANE_LAUNCHER_BINARY_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DDIST_DIR=${DIST_DIR}
    -DWEXMOOR_WINE_RUNNER=${KORVANE_WINE_RUNNER}
    -DKORVANE_NLOHMANN_INCLUDE_DIR=${CMAKE_BINARY_DIR}/deps/include
    -DKORVANE_TEST_ENV_DIR=${KORVANE_TEST_ENV_DIR}
    -DKORVANE_WINE_PREFIX=${KORVANE_WINE_PREFIX}
    -DKORVANE_WITH_DISPLAY=${KORVANE_WITH_DISPLAY}
    -DKORVANE_HOST_BINARY_DIR=${CMAKE_BINARY_DIR}
    ${KORVANE_SETTINGS_ARGS}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
)

# ctest's subdirs() takes an absolute path: the launcher's tests join this run.
file(WRITE ${CMAKE_BINARY_DIR}/launcher-tests.cmake
     "subdirs(\"${KORVANE_LAUNCHER_BINARY_DIR}\")\n")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY
             TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/launcher-tests.cmake)
