# The static Qt 5 + OpenSSL kit for MinGW-w64 that cmake/windows-qt.sh builds
# once per machine from Debian's source packages (it prints one line per
# stage the first time) and finds in its cache on every later configure.
# Tarnwick.exe links its Qt and OpenSSL, Wexmoor.exe its libcrypto: both
# programs verify signatures with the same primitives. Its OpenSSL reads no
# configuration file and cannot load modules (see windows-qt.sh).
include_guard(GLOBAL)

# korvane_windows_kit(): TARNWICK_WINDOWS_QT_PREFIX names the kit, built or
# found here unless the caller named a kit of its own.
function(korvane_windows_kit)
  if(TARNWICK_WINDOWS_QT_PREFIX)
    return()
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TARNWICK_WINDOWS_ARCH=${CMAKE_SYSTEM_PROCESSOR}
            ${KORVANE_ROOT}/cmake/windows-qt.sh ensure
    OUTPUT_VARIABLE _kit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _kit_result)
  if(NOT _kit_result EQUAL 0 OR NOT IS_DIRECTORY "${_kit}")
    message(FATAL_ERROR "The Qt kit for Windows could not be built (see the lines above)")
  endif()
  set(TARNWICK_WINDOWS_QT_PREFIX "${_kit}" CACHE PATH "Static Qt 5 + OpenSSL for MinGW-w64" FORCE)
endfunction()

# korvane_windows_openssl(): the kit's static OpenSSL for find_package(OpenSSL),
# unless OPENSSL_ROOT_DIR names another one (a build on Windows itself).
macro(korvane_windows_openssl)
  if(NOT OPENSSL_ROOT_DIR)
    korvane_windows_kit()
    # The kit holds its OpenSSL in openssl/; a kit of one's own may name another.
    set(OPENSSL_ROOT_DIR ${TARNWICK_WINDOWS_QT_PREFIX}/openssl)
  endif()
  # The cross toolchain searches only below its find roots.
  list(APPEND CMAKE_FIND_ROOT_PATH ${OPENSSL_ROOT_DIR})
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endmacro()
