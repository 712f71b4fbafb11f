# The shared test environment of one build tree: an Xvfb display and a Wine
# prefix, set up once per ctest run by the fixture "test_env".
#   KORVANE_WINE_RUNNER   runs a .exe under Wine in the build's prefix
#   KORVANE_WITH_DISPLAY  runs a native program on the test display
include_guard(GLOBAL)

set(KORVANE_TEST_ENV_DIR "${CMAKE_BINARY_DIR}/test-env")
set(KORVANE_WINE_PREFIX "${KORVANE_TEST_ENV_DIR}/wineprefix")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/with-display.sh.in ${CMAKE_BINARY_DIR}/with-display @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(KORVANE_WINE_RUNNER "${CMAKE_BINARY_DIR}/wine-run")
set(KORVANE_WITH_DISPLAY "${CMAKE_BINARY_DIR}/with-display")

add_test(NAME test_env_start
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/test-env.sh start ${KORVANE_TEST_ENV_DIR})
set_tests_properties(test_env_start PROPERTIES FIXTURES_SETUP test_env TIMEOUT 300)
add_test(NAME test_env_stop
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/test-env.sh stop ${KORVANE_TEST_ENV_DIR})
set_tests_properties(test_env_stop PROPERTIES FIXTURES_CLEANUP test_env)

# Tarnwick's tests run a copy of the program built with a loopback patch
# server. Its port comes from the build tree's path, so two build trees on one
# machine do not meet; the native and the Windows copies share it.
string(SHA256 _tarnwick_tree_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_tarnwick_tree_hash}" 0 4 _tarnwick_tree_hex)
math(EXPR _tarnwick_loopback_port "20000 + (0x${_tarnwick_tree_hex} % 10000)")
set(TARNWICK_LOOPBACK_BASE_URL "http://127.0.0.1:${_tarnwick_loopback_port}/")
# The next port, over HTTPS with the launcher tests' certificate for localhost
# (its authority is trusted in the Wine prefix by their fixture).
math(EXPR _tarnwick_loopback_https_port "${_tarnwick_loopback_port} + 1")
set(TARNWICK_LOOPBACK_HTTPS_BASE_URL "https://localhost:${_tarnwick_loopback_https_port}/")
