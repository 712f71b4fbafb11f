# The static Qt 5 + OpenSSL kit for MinGW-w64 that cmake/windows-qt.sh builds
# once per machine from Debian's source packages, OpenSSL first (it prints
# one line per stage the first time), and finds in its cache on every later
# configure.
# Tarnwick.exe links its Qt and OpenSSL, Wexmoor.exe its libcrypto: both
# programs verify signatures with the same primitives. Its OpenSSL reads no
# configuration file and cannot load modules (see windows-qt.sh).
include_guard(GLOBAL)

# korvane_kit_script(<command> <variable> <what>): runs the kit script with
# the command given (ensure: the whole kit; openssl: its OpenSSL only) for
# this build's processor and sets the variable to the folder it prints.
function(korvane_kit_script command variable what)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TARNWICK_WINDOWS_ARCH=${CMAKE_SYSTEM_PROCESSOR}
            ${KORVANE_ROOT}/cmake/windows-qt.sh ${command}
    OUTPUT_VARIABLE _folder OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0 OR NOT IS_DIRECTORY "${_folder}")
    message(FATAL_ERROR "${what} for Windows could not be built (see the lines above)")
  endif()
  set(${variable} "${_folder}" PARENT_SCOPE)
endfunction()

# korvane_windows_kit(): TARNWICK_WINDOWS_QT_PREFIX names the kit, built or
# found here unless the caller named a kit of its own.
function(korvane_windows_kit)
  if(TARNWICK_WINDOWS_QT_PREFIX)
    return()
  endif()
  korvane_kit_script(ensure _kit "The Qt kit")
  set(TARNWICK_WINDOWS_QT_PREFIX "${_kit}" CACHE PATH "Static Qt 5 + OpenSSL for MinGW-w64" FORCE)
endfunction()

# korvane_windows_openssl(): the kit's static OpenSSL for find_package(OpenSSL),
# unless OPENSSL_ROOT_DIR names another one (a build on Windows itself). A
# build that needs no Qt (the launcher's) asks the kit script for its OpenSSL
# only: that is built first, so such a build goes on while Qt's is running.
macro(korvane_windows_openssl)
  if(NOT OPENSSL_ROOT_DIR)
    if(TARNWICK_WINDOWS_QT_PREFIX)
      # The kit holds its OpenSSL in openssl/; a kit of one's own may name another.
      set(OPENSSL_ROOT_DIR ${TARNWICK_WINDOWS_QT_PREFIX}/openssl)
    else()
      if(NOT KORVANE_WINDOWS_OPENSSL_PREFIX)
        korvane_kit_script(openssl _korvane_openssl "The OpenSSL")
        set(KORVANE_WINDOWS_OPENSSL_PREFIX "${_korvane_openssl}" CACHE PATH
            "Static OpenSSL 3 for MinGW-w64, the one the kit's Qt links" FORCE)
      endif()
      set(OPENSSL_ROOT_DIR ${KORVANE_WINDOWS_OPENSSL_PREFIX})
    endif()
  endif()
  # The cross toolchain searches only below its find roots.
  list(APPEND CMAKE_FIND_ROOT_PATH ${OPENSSL_ROOT_DIR})
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endmacro()
