# Checks a file written by 'gentl-grab set --save':
#   FILE      the file
#   EXPECT    ';'-separated "Name<TAB>Value" lines it must hold, may be empty
# The GenApi persistence format: a first line with the format's GUID, comment
# lines starting with '#', then one "Name<TAB>Value" line per feature.
file(STRINGS "${FILE}" lines)
list(LENGTH lines count)
if(count LESS 1)
  message(FATAL_ERROR "${FILE} is empty")
endif()
list(GET lines 0 first)
if(NOT first STREQUAL "# {05D8C294-F295-4dfb-9D01-096BD04049F4}")
  message(FATAL_ERROR "first line '${first}' is not the persistence GUID")
endif()
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^#" AND NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_]*\t[^\t]*$")
    message(FATAL_ERROR "line '${line}' is neither a comment nor Name<TAB>Value")
  endif()
endforeach()
string(REPLACE "|" ";" EXPECT "${EXPECT}")
foreach(wanted IN LISTS EXPECT)
  string(REPLACE "\\t" "\t" wanted "${wanted}")
  list(FIND lines "${wanted}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${FILE} lacks the line '${wanted}'")
  endif()
endforeach()
