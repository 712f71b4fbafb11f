# Keeps Windows' own libraries to Windows' system folder in both programs, and
# builds the stand-ins that the tests plant to show it.
#
# A program imports the known libraries (known-libraries.txt) directly:
# Windows always loads those from the system folder. The others, listed with
# the programs that import them in system-libraries.txt, Windows would look
# for in the program's folder first. The programs import them late instead
# (delay-load import libraries made from MinGW-w64's own, linked whole so that
# they stand in for the ordinary ones however the libraries are ordered), and
# their entry point (SystemFolderStartup.c) narrows the library search to the
# system folder before anything loads them.
include_guard(GLOBAL)
set(KORVANE_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})

# korvane_system_libraries(<out> [<program>]): the names in
# system-libraries.txt, all or those that <program> imports.
function(korvane_system_libraries out)
  # A changed list configures the build again, so that it takes effect.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KORVANE_WINDOWS_DIR}/system-libraries.txt)
  file(STRINGS ${KORVANE_WINDOWS_DIR}/system-libraries.txt _rows REGEX "^[A-Za-z0-9_]")
  set(_names "")
  foreach(_row IN LISTS _rows)
    string(REGEX REPLACE "[ \t]+" ";" _fields "${_row}")
    list(POP_FRONT _fields _name)
    if(ARGC EQUAL 1 OR ARGV1 IN_LIST _fields)
      list(APPEND _names ${_name})
    endif()
  endforeach()
  set(${out} ${_names} PARENT_SCOPE)
endfunction()

# The import library MinGW-w64 ships for a Windows DLL.
function(_korvane_import_library out name)
  find_library(KORVANE_IMPORT_LIBRARY_${name} NAMES lib${name}.a REQUIRED)
  set(${out} ${KORVANE_IMPORT_LIBRARY_${name}} PARENT_SCOPE)
endfunction()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_korvane_arch i686)
else()
  set(_korvane_arch x86_64)
endif()

# korvane_system_libraries_only(<target> <program>): <target> is the Windows
# GUI program <program> (a name in system-libraries.txt), or a test copy of
# it. It starts at SystemFolderStartup.c and imports the program's rows late.
function(korvane_system_libraries_only target program)
  set(_imports korvane_late_imports_${program})
  set(_folder ${CMAKE_BINARY_DIR}/late-imports/${program})
  if(NOT TARGET ${_imports})
    korvane_system_libraries(_names ${program})
    set(_libraries "")
    foreach(_name IN LISTS _names)
      _korvane_import_library(_import ${_name})
      add_custom_command(
        OUTPUT ${_folder}/lib${_name}-late.a
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_folder}
        COMMAND ${KORVANE_WINDOWS_DIR}/windows-library.sh delay ${CMAKE_NM} ${CMAKE_DLLTOOL} ${_korvane_arch}
                ${_import} ${_name} ${_folder}/lib${_name}-late.a
        DEPENDS ${KORVANE_WINDOWS_DIR}/windows-library.sh ${_import}
        COMMENT "Late import library of ${_name}.dll")
      list(APPEND _libraries ${_folder}/lib${_name}-late.a)
    endforeach()
    add_custom_target(${_imports} DEPENDS ${_libraries})
    set_property(TARGET ${_imports} PROPERTY KORVANE_LIBRARIES ${_libraries})
  endif()
  if(NOT TARGET korvane_system_folder_startup)
    add_library(korvane_system_folder_startup OBJECT ${KORVANE_WINDOWS_DIR}/SystemFolderStartup.c)
  endif()

  get_target_property(_libraries ${_imports} KORVANE_LIBRARIES)
  add_dependencies(${target} ${_imports})
  target_link_libraries(${target} PRIVATE korvane_system_folder_startup)
  if(_korvane_arch STREQUAL i686)
    set(_entry _KorvaneSystemFolderStartup)
  else()
    set(_entry KorvaneSystemFolderStartup)
  endif()
  list(JOIN _libraries "," _joined)
  target_link_options(${target} PRIVATE "LINKER:--entry=${_entry}")
  if(_libraries)
    target_link_options(${target} PRIVATE "LINKER:--whole-archive,${_joined},--no-whole-archive")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_libraries})
  endif()
endfunction()

# korvane_add_planted_libraries(<target> <folder> <program>): <target> builds
# into <folder> a stand-in DLL for every library of system-libraries.txt that
# <program> imports, from one source (tests/PlantedLibrary.c): it forwards
# every function to the system folder's copy and leaves a marker beside itself
# when it is loaded. <folder>/libraries.txt names them, one a line.
function(korvane_add_planted_libraries target folder program)
  korvane_system_libraries(_names ${program})
  list(JOIN _names "\n" _lines)
  file(WRITE ${folder}/libraries.txt "${_lines}\n")
  set(_definitions ${CMAKE_CURRENT_BINARY_DIR}/${target}-definitions)
  add_custom_target(${target})
  foreach(_name IN LISTS _names)
    _korvane_import_library(_import ${_name})
    add_custom_command(
      OUTPUT ${_definitions}/${_name}.def
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_definitions}
      COMMAND ${KORVANE_WINDOWS_DIR}/windows-library.sh forwarding ${CMAKE_NM} - ${_korvane_arch}
              ${_import} ${_name} ${_definitions}/${_name}.def
      DEPENDS ${KORVANE_WINDOWS_DIR}/windows-library.sh ${_import}
      COMMENT "Forwarding module definition of ${_name}.dll")
    add_library(${target}_${_name} SHARED ${KORVANE_WINDOWS_DIR}/tests/PlantedLibrary.c ${_definitions}/${_name}.def)
    set_target_properties(${target}_${_name} PROPERTIES
        OUTPUT_NAME ${_name} PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${folder})
    target_link_options(${target}_${_name} PRIVATE -static-libgcc)
    add_dependencies(${target} ${target}_${_name})
  endforeach()
endfunction()
