# Runs gentl-grab once and checks its exit code and output.
#   TOOL       the tool's path;  EMULATOR  '|'-separated launcher, may be empty
#   ARGS       '|'-separated arguments
#   EXIT       expected exit code
#   OUTPUT, OUTPUT2, OUTPUT3
#              regular expressions that must match stdout and stderr together
#   ABSENT     a regular expression that must not match
#   CLEAN      a directory removed before the run
#   CHECK      '|'-separated command run afterwards; it must exit 0
foreach(name EMULATOR ARGS CHECK)
  string(REPLACE "|" ";" ${name} "${${name}}")
endforeach()
if(CLEAN)
  file(REMOVE_RECURSE "${CLEAN}")
endif()
execute_process(COMMAND ${EMULATOR} "${TOOL}" ${ARGS}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
message(STATUS "exit ${result}\n--- stdout\n${out}--- stderr\n${err}---")
if(NOT "${result}" STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit code ${result}, expected ${EXIT}")
endif()
foreach(pattern OUTPUT OUTPUT2 OUTPUT3)
  if(DEFINED ${pattern} AND NOT all MATCHES "${${pattern}}")
    message(FATAL_ERROR "output does not match '${${pattern}}'")
  endif()
endforeach()
if(DEFINED ABSENT AND all MATCHES "${ABSENT}")
  message(FATAL_ERROR "output matches '${ABSENT}'")
endif()
if(CHECK)
  execute_process(COMMAND ${CHECK} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "check failed: ${CHECK}")
  endif()
endif()
