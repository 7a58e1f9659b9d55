# Build step: writes OUTPUT (gentl-grab.1.gz) with help2man from PROGRAM's
# --help and --version; every command that the overview's "Commands:" list
# names gets its own `PROGRAM COMMAND --help` text as a subsection of
# COMMANDS, kept as printed.
#   cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=... -DOUTPUT=... -P ManPageScript.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE overview COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "\nCommands:\n(  [^\n]*\n)+" listing "${overview}")
string(REGEX MATCHALL "\n  [a-z]+ " commands "${listing}")
if(NOT commands)
  message(FATAL_ERROR "gentl-grab --help lists no commands:\n${overview}")
endif()

set(include "[COMMANDS]\n")
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  execute_process(COMMAND ${PROGRAM} ${command} --help OUTPUT_VARIABLE help COMMAND_ERROR_IS_FATAL ANY)
  # roff: backslashes escaped, no line may start a request.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND include ".SS ${command}\n.nf\n${help}.fi\n")
endforeach()

get_filename_component(folder "${OUTPUT}" DIRECTORY)
set(page "${folder}/gentl-grab.1")
file(WRITE "${folder}/commands.h2m" "${include}")
execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr
    --name "command-line GenTL consumer: list, configure and grab from cameras"
    --section 1 --include "${folder}/commands.h2m" --output "${page}" ${PROGRAM}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${GZIP} -9n -c "${page}" OUTPUT_FILE "${OUTPUT}" COMMAND_ERROR_IS_FATAL ANY)
