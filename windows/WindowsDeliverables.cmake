# What a Windows program that operators ship looks like as it lands in dist/:
# stripped of its symbols, with the unstripped file kept in dist/unstripped/
# for debugging. (Build paths and time stamps are kept out of both by the
# toolchain file.)
include_guard(GLOBAL)
find_program(KORVANE_MINGW_STRIP NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-strip REQUIRED)

# korvane_ship_stripped(<target>): after each link, the linked file is copied
# to dist/unstripped/ and stripped where it is.
function(korvane_ship_stripped target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DIST_DIR}/unstripped
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${DIST_DIR}/unstripped/$<TARGET_FILE_NAME:${target}>
    # strip writes the time of day into the PE header unless told a time;
    # 0 is the linker's "no time stamp".
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${KORVANE_MINGW_STRIP} --strip-all $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
