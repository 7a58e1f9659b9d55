# Fails when FILE needs a shared library whose name matches FORBIDDEN.
#   READELF  readelf;  FILE  the binary;  FORBIDDEN  a regular expression
execute_process(COMMAND "${READELF}" -d "${FILE}" RESULT_VARIABLE result
  OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "readelf failed: ${err}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${out}")
message(STATUS "${needed}")
if(NOT needed)
  message(FATAL_ERROR "no NEEDED entry in ${FILE}")
endif()
foreach(entry IN LISTS needed)
  if(entry MATCHES "${FORBIDDEN}")
    message(FATAL_ERROR "${FILE} needs ${entry}")
  endif()
endforeach()
