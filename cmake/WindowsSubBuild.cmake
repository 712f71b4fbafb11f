# korvane_add_windows_subbuild(<name> SOURCE_DIR <dir> BINARY_DIR <dir> ARCH <x86_64|i686>
#                              [CMAKE_ARGS <arg>...] [OPTIONS <ExternalProject option>...])
# One of the Windows programs, cross-compiled with MinGW-w64 as a sub-build of
# its own with this build's settings and test environment; its tests, run
# under Wine, join this tree's ctest run.
include_guard(GLOBAL)
include(ExternalProject)

function(korvane_add_windows_subbuild name)
  cmake_parse_arguments(ARG "" "SOURCE_DIR;BINARY_DIR;ARCH" "CMAKE_ARGS;OPTIONS" ${ARGN})
  # A kit of one's own (-DTARNWICK_WINDOWS_QT_PREFIX=<folder>) serves both
  # programs: Tarnwick.exe its Qt and OpenSSL, Wexmoor.exe its libcrypto.
  if(TARNWICK_WINDOWS_QT_PREFIX)
    list(APPEND ARG_CMAKE_ARGS -DTARNWICK_WINDOWS_QT_PREFIX=${TARNWICK_WINDOWS_QT_PREFIX})
  endif()
  ExternalProject_Add(${name}
    SOURCE_DIR ${ARG_SOURCE_DIR}
    BINARY_DIR ${ARG_BINARY_DIR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${KORVANE_ROOT}/cmake/mingw-w64-${ARG_ARCH}.cmake
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DDIST_DIR=${DIST_DIR}
      -DKORVANE_SUPERBUILD_DIR=${CMAKE_BINARY_DIR}
      -DKORVANE_TEST_ENV_DIR=${KORVANE_TEST_ENV_DIR}
      -DKORVANE_WINE_PREFIX=${KORVANE_WINE_PREFIX}
      ${KORVANE_SETTINGS_ARGS}
      ${ARG_CMAKE_ARGS}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    ${ARG_OPTIONS}
  )
  # ctest's subdirs() takes an absolute path.
  file(WRITE ${CMAKE_BINARY_DIR}/${name}-tests.cmake "subdirs(\"${ARG_BINARY_DIR}\")\n")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY
               TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/${name}-tests.cmake)
endfunction()
