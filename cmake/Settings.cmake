# Build settings shared by both programs: declared once, validated at configure
# time, and turned into generated code per program (a header for the launcher,
# the settings library of patcher/settings for the patcher).
include_guard(GLOBAL)

set(PATCH_SERVER_BASE_URL "http://patch.torvessa.example/" CACHE STRING
    "Patch server root for Tarnwick: http(s)://host[:port]/")
set(LAUNCH_TOKEN "EZ02AJ9EBSZTT5DMG5UV7M4JTL7WDEL9UJE9X1CJ" CACHE STRING
    "Token Tarnwick hands to the launcher: 40 of A-Z and 0-9")
set(LAUNCHER_PROGRAM "torvessa_KV.exe" CACHE STRING
    "File name of the launcher that Tarnwick starts (no blank)")
set(CONFIG_PROGRAM "config.exe" CACHE STRING
    "File name of the game's configuration program")
set(COMMUNITY_INVITE_URL "https://chat.torvessa.example/invite/torvessa" CACHE STRING
    "Community chat invite opened by Tarnwick (https)")
set(WEB_SITE_URL "https://www.torvessa.example/" CACHE STRING
    "Game web site opened by Tarnwick (https)")
set(UPDATE_SERVER_ORIGIN "https://update.korvane.example" CACHE STRING
    "Anti-cheat update server for Wexmoor: https://host[:port], no path")

set(KORVANE_SETTINGS
    PATCH_SERVER_BASE_URL LAUNCH_TOKEN LAUNCHER_PROGRAM CONFIG_PROGRAM
    COMMUNITY_INVITE_URL WEB_SITE_URL UPDATE_SERVER_ORIGIN)

function(_korvane_setting_error name rule)
  message(FATAL_ERROR "Build setting ${name}=\"${${name}}\" is not valid: ${rule}")
endfunction()

# Values end up inside C++ string literals and command lines: quotes,
# backslashes, blanks and control characters are refused for every setting.
foreach(_name IN LISTS KORVANE_SETTINGS)
  if("${${_name}}" STREQUAL "")
    _korvane_setting_error(${_name} "it must not be empty")
  endif()
  if("${${_name}}" MATCHES "[\" \\\\\t\r\n]")
    _korvane_setting_error(${_name} "it must not contain blanks, quotes or backslashes")
  endif()
endforeach()

set(_host "[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?")
if(NOT PATCH_SERVER_BASE_URL MATCHES "^https?://${_host}/$")
  _korvane_setting_error(PATCH_SERVER_BASE_URL
      "it must be http:// or https://, a host with an optional port, and end in / (the server root)")
endif()
string(LENGTH "${LAUNCH_TOKEN}" _len)
if(NOT _len EQUAL 40 OR NOT LAUNCH_TOKEN MATCHES "^[A-Z0-9]+$")
  _korvane_setting_error(LAUNCH_TOKEN "it must be exactly 40 characters of A-Z and 0-9")
endif()
if(LAUNCHER_PROGRAM MATCHES "[/]")
  _korvane_setting_error(LAUNCHER_PROGRAM "it must be a bare file name")
endif()
foreach(_name COMMUNITY_INVITE_URL WEB_SITE_URL)
  if(NOT ${_name} MATCHES "^https://${_host}(/.*)?$")
    _korvane_setting_error(${_name} "it must be an https:// URL")
  endif()
endforeach()
if(NOT UPDATE_SERVER_ORIGIN MATCHES "^https://${_host}$")
  _korvane_setting_error(UPDATE_SERVER_ORIGIN
      "it must be https://host or https://host:port, with no path and no final /")
endif()

# korvane_generate_settings_header(<template> <output>): the template uses
# @NAME@ for each setting.
function(korvane_generate_settings_header template output)
  configure_file("${template}" "${output}" @ONLY)
endfunction()

# -DNAME=VALUE arguments that hand the settings on to a sub-build.
set(KORVANE_SETTINGS_ARGS "")
foreach(_name IN LISTS KORVANE_SETTINGS)
  list(APPEND KORVANE_SETTINGS_ARGS "-D${_name}=${${_name}}")
endforeach()
