# docs/wire.md must be exactly what `qos-codec list --markdown` writes from
# the codec's tables now.
#   cmake -DTOOL=<qos-codec> -DEMULATOR=<runner or empty> -DDOC=<docs/wire.md>
#         -DWORK=<folder for the tool's output> -P doc_check.cmake
execute_process(COMMAND ${EMULATOR} ${TOOL} list --markdown
                OUTPUT_VARIABLE written ERROR_VARIABLE error RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "qos-codec list --markdown failed (${failed}): ${error}")
endif()
# Standard output is in text mode on Windows.
string(REPLACE "\r\n" "\n" written "${written}")
file(READ ${DOC} committed)
if(NOT "${written}" STREQUAL "${committed}")
  file(MAKE_DIRECTORY ${WORK})
  file(WRITE ${WORK}/wire.md "${written}")
  message(FATAL_ERROR "${DOC} is not what `qos-codec list --markdown` writes now (that is in "
                      "${WORK}/wire.md): regenerate it with\n"
                      "  qos-codec list --markdown > docs/wire.md")
endif()
message(STATUS "${DOC} is current")
