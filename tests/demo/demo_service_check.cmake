# Runs scripts/demo (its default: the QoS service, three qos-nodes storing
# into SQLite) on the programs in BIN and SERVICE_BIN, and checks what it
# shows: each node started, the server's list, and the six reports read back
# from the databases with the demo's data, none at the node with score 20.
if(NOT EXISTS ${SERVICE_BIN}/qos-node)
  # Read as a skip (SKIP_REGULAR_EXPRESSION in tests/demo/CMakeLists.txt).
  message(NOTICE "SKIP: no qos-node in ${SERVICE_BIN} (the service is built for Linux)")
  return()
endif()
execute_process(COMMAND ${DEMO} ${WINDOWS} --prebuilt ${BIN} --service-bin ${SERVICE_BIN}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message(STATUS "scripts/demo ${WINDOWS}:\n${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scripts/demo ${WINDOWS} failed with ${rc}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/demo_checks.cmake)
string(REGEX MATCHALL "=== qos-node node-[abc] on 127\\.0\\.0\\.[234]:[0-9]+" started "${out}")
list(LENGTH started nodes)
check(nodes EQUAL 3 MESSAGE "the demo started ${nodes} nodes, not 3")
foreach(address 127.0.0.2 127.0.0.3 127.0.0.4)
  string(FIND "${out}" "{\"address\":\"${address}\",\"port\":" at)
  check(NOT at EQUAL -1 MESSAGE "the server's list does not show the node ${address}")
endforeach()
string(REGEX MATCHALL "\n  [0-9]+ +node-[ab] +127\\.0\\.0\\.1:[0-9]+ +[0-9]+ +115 +\"\" +\"\" +3 2 4,250,9,48,1,2 \"demo client\",\"eu-west\""
       rows "${out}")
list(LENGTH rows stored)
check(stored EQUAL 6 MESSAGE "the demo shows ${stored} reports read back with its data, not 6")
check(out MATCHES "node-c 0[)]" MESSAGE "the node with score 20 stored reports")
check(out MATCHES "6 of 6 reports stored" MESSAGE "the demo does not say 6 of 6 reports stored")
finish_checks()
