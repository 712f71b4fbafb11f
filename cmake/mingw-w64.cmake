# The body of the MinGW-w64 toolchain files: cross-compiles a Windows program
# for the processor that the including file names (posix-thread variant of the
# compilers, so std::thread works), linked statically so that the .exe runs
# without MinGW's DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(_triple ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# add_test(NAME x COMMAND x) then runs x under Wine, through the build's
# wrapper that selects the build's own prefix when the superbuild provides one.
if(DEFINED WEXMOOR_WINE_RUNNER)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${WEXMOOR_WINE_RUNNER}")
elseif(DEFINED KORVANE_WINE_RUNNER)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KORVANE_WINE_RUNNER}")
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()

# The same bytes from the same source, wherever it is built: sources are
# named from the repository's root, the build trees by fixed names, and the
# programs' headers carry no time of the build. (KORVANE_SUPERBUILD_DIR is the
# tree that holds this sub-build, and shared headers such as the JSON
# library's copy.) A later map wins where two match, so the more specific
# folders come last.
get_filename_component(_korvane_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(_korvane_maps "-ffile-prefix-map=${_korvane_root}=/korvane")
if(KORVANE_SUPERBUILD_DIR)
  string(APPEND _korvane_maps " -ffile-prefix-map=${KORVANE_SUPERBUILD_DIR}=/korvane-build")
endif()
string(APPEND _korvane_maps " -ffile-prefix-map=${CMAKE_BINARY_DIR}=/korvane-build/windows")
set(CMAKE_C_FLAGS_INIT "${_korvane_maps}")
set(CMAKE_CXX_FLAGS_INIT "${_korvane_maps}")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--no-insert-timestamp")
