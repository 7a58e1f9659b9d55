# gentl-grab.1.gz, the manual page, made at build time by help2man from the
# built tool's own --help and --version, with each command's --help as a
# section of its own (ManPageScript.cmake). Cross builds run the tool under
# their emulator, so the page tells what the packaged binary itself says.
# Sanitizer builds, which are never packaged, make none: their tool may not
# run outside the sanitizer's environment. Sets QZ_MAN_PAGE to the page, or
# leaves it empty.
find_program(QZ_HELP2MAN help2man)
find_program(QZ_GZIP gzip)
set(QZ_MAN_PAGE "")
if(CMAKE_CXX_FLAGS MATCHES "sanitize")
  message(STATUS "gentl-grab: no manual page in a sanitizer build")
elseif(QZ_HELP2MAN AND QZ_GZIP AND TARGET gentl-grab)
  set(QZ_MAN_PAGE ${CMAKE_BINARY_DIR}/man/gentl-grab.1.gz)
  # help2man runs a program by path and names the page after it: a wrapper
  # called gentl-grab that starts the tool, under the emulator if there is one.
  string(JOIN " " emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/man/wrapper/gentl-grab
    CONTENT "#!/bin/sh\nexec ${emulator} \"$<TARGET_FILE:gentl-grab>\" \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  add_custom_command(OUTPUT ${QZ_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${QZ_HELP2MAN} -DGZIP=${QZ_GZIP}
            -DPROGRAM=${CMAKE_BINARY_DIR}/man/wrapper/gentl-grab -DOUTPUT=${QZ_MAN_PAGE}
            -P ${CMAKE_CURRENT_LIST_DIR}/ManPageScript.cmake
    DEPENDS gentl-grab ${CMAKE_CURRENT_LIST_DIR}/ManPageScript.cmake
    COMMENT "Writing the manual page of gentl-grab"
    VERBATIM)
  add_custom_target(gentl-grab-man ALL DEPENDS ${QZ_MAN_PAGE})
else()
  message(STATUS "gentl-grab: no manual page (help2man not found)")
endif()
