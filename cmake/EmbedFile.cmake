# qz_embed_file(<target> <input file> <symbol>)
# Generates a C++ source that defines
#   extern const unsigned char <symbol>[];  extern const size_t <symbol>_size;
# from the bytes of <input file> (no terminator added) and adds it to <target>.
set(QZ_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFileScript.cmake)

function(qz_embed_file target input symbol)
  get_filename_component(input_abs ${input} ABSOLUTE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input_abs} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${QZ_EMBED_SCRIPT}
    DEPENDS ${input_abs} ${QZ_EMBED_SCRIPT}
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
