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
