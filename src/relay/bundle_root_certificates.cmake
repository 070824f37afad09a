# Writes OUTPUT, one PEM bundle of every certificate file (*.crt) in DIR in
# the order of their names, each after a comment line with its file name.
file(GLOB certificates "${DIR}/*.crt")
if(NOT certificates)
  message(FATAL_ERROR
    "No root certificates (*.crt) in ${DIR}: install Debian's ca-certificates package (scripts/install-deps)")
endif()
list(SORT certificates)
set(bundle "")
foreach(certificate IN LISTS certificates)
  file(READ "${certificate}" pem)
  if(NOT pem MATCHES "-----BEGIN CERTIFICATE-----")
    message(FATAL_ERROR "${certificate} holds no PEM certificate")
  endif()
  get_filename_component(name "${certificate}" NAME)
  string(APPEND bundle "# ${name}\n${pem}")
  # A file without a final newline would run its END line into the next BEGIN line.
  if(NOT pem MATCHES "\n$")
    string(APPEND bundle "\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}.tmp" "${bundle}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
