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

# Tarnwick's alone (the launcher never sees it), and empty by default: then
# the lists are taken as the server sends them.
set(PATCH_LIST_PUBLIC_KEYS "" CACHE STRING
    "One or two minisign public keys (the base64 line of a .pub file), comma-separated, that sign patchindex.txt")
# Wexmoor's alone, likewise empty by default: then the update manifests are
# taken as the update server sends them.
set(UPDATE_PUBLIC_KEYS "" CACHE STRING
    "One or two minisign public keys (the base64 line of a .pub file), comma-separated, that sign the update manifests")

# Tarnwick's too: how many transfers to the patch server are in flight at
# once. 1 fetches one file after another.
set(PATCH_SERVER_CONNECTIONS "6" CACHE STRING
    "Transfers Tarnwick keeps in flight to the patch server at once: 1 to 16")

set(KORVANE_SETTINGS
    PATCH_SERVER_BASE_URL LAUNCH_TOKEN LAUNCHER_PROGRAM CONFIG_PROGRAM
    COMMUNITY_INVITE_URL WEB_SITE_URL UPDATE_SERVER_ORIGIN PATCH_SERVER_CONNECTIONS)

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
# More than the few connections a browser opens per host would only load the
# patch server without making a patch day faster.
if(NOT PATCH_SERVER_CONNECTIONS MATCHES "^[0-9]+$" OR PATCH_SERVER_CONNECTIONS LESS 1
   OR PATCH_SERVER_CONNECTIONS GREATER 16)
  _korvane_setting_error(PATCH_SERVER_CONNECTIONS "it must be a whole number from 1 to 16")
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

# The bytes of a minisign public key line: 56 characters of base64 for 42
# bytes, "Ed", the 8-byte key id and the 32-byte key. 42 bytes fill 56
# characters exactly, so there is no padding and no unused bit.
function(_korvane_minisign_key_bytes setting key out)
  set(_alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${key}" _len)
  if(NOT _len EQUAL 56 OR NOT key MATCHES "^[A-Za-z0-9+/]+$")
    _korvane_setting_error(${setting}
        "each key must be the 56-character base64 line of a minisign public key file")
  endif()
  set(_bytes "")
  foreach(_group RANGE 0 52 4)
    set(_value 0)
    foreach(_offset RANGE 0 3)
      math(EXPR _at "${_group} + ${_offset}")
      string(SUBSTRING "${key}" ${_at} 1 _char)
      string(FIND "${_alphabet}" "${_char}" _digit)
      math(EXPR _value "(${_value} << 6) | ${_digit}")
    endforeach()
    math(EXPR _b0 "(${_value} >> 16) & 255")
    math(EXPR _b1 "(${_value} >> 8) & 255")
    math(EXPR _b2 "${_value} & 255")
    list(APPEND _bytes ${_b0} ${_b1} ${_b2})
  endforeach()
  set(${out} "${_bytes}" PARENT_SCOPE)
endfunction()

# One or two keys of algorithm "Ed" with different key ids, as both programs
# read their key settings.
function(_korvane_check_minisign_keys setting)
  if("${${setting}}" STREQUAL "")
    return()
  endif()
  string(REPLACE "," ";" _keys "${${setting}}")
  list(LENGTH _keys _key_count)
  if(_key_count GREATER 2 OR "${${setting}}" MATCHES "(^,|,$|,,)")
    _korvane_setting_error(${setting} "it must be one key or two keys separated by one comma")
  endif()
  set(_key_ids "")
  foreach(_key IN LISTS _keys)
    _korvane_minisign_key_bytes(${setting} "${_key}" _bytes)
    list(SUBLIST _bytes 0 2 _algorithm)
    if(NOT _algorithm STREQUAL "69;100")
      _korvane_setting_error(${setting} "a key does not decode to minisign's algorithm Ed")
    endif()
    list(SUBLIST _bytes 2 8 _id)
    string(REPLACE ";" "." _id "${_id}")
    if(_id IN_LIST _key_ids)
      _korvane_setting_error(${setting} "the two keys have the same key id")
    endif()
    list(APPEND _key_ids "${_id}")
  endforeach()
endfunction()
_korvane_check_minisign_keys(PATCH_LIST_PUBLIC_KEYS)
_korvane_check_minisign_keys(UPDATE_PUBLIC_KEYS)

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
