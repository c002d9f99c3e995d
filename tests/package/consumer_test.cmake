# Configures, builds and runs a project against the installed package.
#   cmake -DPROJECT=<source> -DWORK=<build folder> -DOPTIONS=<a|b|c> -DPROGRAM=<name>
#         -DEMULATOR=<runner or empty> -DVERSION=<project version> -P consumer_test.cmake
# The program must exit 0 and print a line ending in "ok".
string(REPLACE "|" ";" options "${OPTIONS}")
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${PROJECT} -B ${WORK} ${options}
                        -DEXPECTED_VERSION=${VERSION}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "configuring ${PROJECT} against the package failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "building ${PROJECT} failed:\n${out}")
endif()
file(GLOB program ${WORK}/${PROGRAM} ${WORK}/${PROGRAM}.exe)
if(NOT program)
  message(FATAL_ERROR "the build made no program ${PROGRAM}")
endif()
execute_process(COMMAND ${EMULATOR} ${program} WORKING_DIRECTORY ${WORK}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE failed)
if(failed OR NOT out MATCHES "ok\r?\n$")
  message(FATAL_ERROR "${PROGRAM} failed (${failed}):\n${out}${err}")
endif()
message(STATUS "${out}")
