# Builds Wexmoor through MinGW-w64 as a sub-build of its own, and makes its
# tests (run under Wine) part of this tree's ctest run.
include(${CMAKE_CURRENT_LIST_DIR}/WindowsSubBuild.cmake)

# The JSON library is header-only; the cross build gets a copy of Debian's
# headers so that it never searches the host's /usr/include.
find_path(KORVANE_NLOHMANN_HEADER nlohmann/json.hpp REQUIRED)
file(COPY ${KORVANE_NLOHMANN_HEADER}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/deps/include)

korvane_add_windows_subbuild(wexmoor
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/launcher
  BINARY_DIR ${CMAKE_BINARY_DIR}/launcher
  ARCH x86_64
  CMAKE_ARGS
    -DWEXMOOR_WINE_RUNNER=${KORVANE_WINE_RUNNER}
    -DKORVANE_NLOHMANN_INCLUDE_DIR=${CMAKE_BINARY_DIR}/deps/include
    -DKORVANE_WITH_DISPLAY=${KORVANE_WITH_DISPLAY}
    -DKORVANE_HOST_BINARY_DIR=${CMAKE_BINARY_DIR}
    # The launcher's own setting, kept from the patcher's sub-build.
    -DUPDATE_PUBLIC_KEYS=${UPDATE_PUBLIC_KEYS}
  OPTIONS
    # Its first configure on a machine may build the Windows kit (for its
    # OpenSSL), with a line per stage.
    USES_TERMINAL_CONFIGURE ON
)
