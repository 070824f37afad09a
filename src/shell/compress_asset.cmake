# Compresses INPUT with Brotli into OUTPUT and writes SIZE_SOURCE, a C++
# source defining pixlatch::embedded::SYMBOL as INPUT's size in bytes: the
# decoder needs the exact size of its output buffer.
execute_process(
  COMMAND "${BROTLI}" -q 11 -c "${INPUT}"
  OUTPUT_FILE "${OUTPUT}.tmp"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "brotli failed on ${INPUT}: ${status}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
file(SIZE "${INPUT}" size)
file(WRITE "${SIZE_SOURCE}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n"
  "namespace pixlatch::embedded {\n"
  "extern const std::size_t ${SYMBOL};\n"
  "const std::size_t ${SYMBOL} = ${size};\n"
  "}  // namespace pixlatch::embedded\n")
file(RENAME "${SIZE_SOURCE}.tmp" "${SIZE_SOURCE}")
