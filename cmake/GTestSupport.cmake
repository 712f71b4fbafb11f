# GoogleTest for both builds: Debian's library natively, Debian's sources
# compiled with MinGW in the cross build. korvane_add_gtest() registers one
# test binary as one ctest entry (Wine start-up is paid once per binary).
include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING)
  if(NOT TARGET gtest)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  set(KORVANE_GTEST_LIBS gtest_main gtest)
else()
  find_package(GTest REQUIRED)
  set(KORVANE_GTEST_LIBS GTest::gtest_main GTest::gtest)
endif()

# korvane_add_gtest(<name> SOURCES <src>... [LIBS <lib>...] [TIMEOUT <s>]
#                   [WORKING_DIRECTORY <dir>] [ENVIRONMENT <VAR=VALUE>...])
# Under Wine the test needs the shared test environment and runs alone in
# the prefix (tests there share the registry, named objects and certificates).
function(korvane_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT;WORKING_DIRECTORY" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${KORVANE_GTEST_LIBS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED test_env RESOURCE_LOCK wine)
  endif()
endfunction()
