# pixlatch_embed(<target> <symbol> <file>)
#
# Compiles <file> into <target> as a byte array, regenerated whenever the file
# changes. The generated source defines, in namespace pixlatch::embedded,
#   extern const unsigned char <symbol>[];   // the bytes, followed by one NUL
#   extern const std::size_t <symbol>_size;  // the number of bytes, NUL excluded
# Declare both where they are used.
function(pixlatch_embed target symbol file)
  get_filename_component(input "${file}" ABSOLUTE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P "${PIXLATCH_EMBED_SCRIPT}"
    DEPENDS "${input}" "${PIXLATCH_EMBED_SCRIPT}"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()

set(PIXLATCH_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake" CACHE INTERNAL "")
