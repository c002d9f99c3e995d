# Runs scripts/demo --fleet (three qos-nodes publishing to a 3-server NATS
# cluster on loopback, one qos-sink storing into SQLite) on the programs in
# BIN and SERVICE_BIN, and checks what it shows: the cluster and the stream
# of 3 replicas made, the six reports read back from the sink's database
# with the demo's data and each node's numbers, and no server of the demo
# left running.
if(NOT EXISTS ${SERVICE_BIN}/qos-sink)
  message(NOTICE "SKIP: no qos-sink in ${SERVICE_BIN} (the service is built for Linux)")
  return()
endif()
find_program(nats_server nats-server)
if(NOT nats_server)
  message(NOTICE "SKIP: nats-server is not installed (scripts/setup installs it)")
  return()
endif()
execute_process(COMMAND ${DEMO} --fleet --prebuilt ${BIN} --service-bin ${SERVICE_BIN}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message(STATUS "scripts/demo --fleet:\n${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scripts/demo --fleet failed with ${rc}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/demo_checks.cmake)
check(out MATCHES "=== NATS cluster of 3 servers with JetStream: nats://127\\.0\\.0\\.1:[0-9]+, nats://127\\.0\\.0\\.1:[0-9]+, nats://127\\.0\\.0\\.1:[0-9]+"
      MESSAGE "the demo does not show its cluster of three servers")
check(out MATCHES "made the stream QOS_REPORTS: subjects qos\\.reports\\.>, 3 replica\\(s\\)"
      MESSAGE "the sink did not make the stream with 3 replicas")
string(REGEX MATCHALL "=== qos-node node-[abc] on 127\\.0\\.0\\.[234]:[0-9]+, score [0-9]+ \\(publishing to the stream\\)"
       started "${out}")
list(LENGTH started nodes)
check(nodes EQUAL 3 MESSAGE "the demo started ${nodes} publishing nodes, not 3")
string(REGEX MATCHALL "\n  [0-9]+ +node-[ab] +[1-6] +127\\.0\\.0\\.1:[0-9]+ +[0-9]+ +115 +\"\" +3 2 4,250,9,48,1,2 \"demo client\",\"eu-west\""
       rows "${out}")
list(LENGTH rows stored)
check(stored EQUAL 6 MESSAGE "the demo shows ${stored} reports read back from the sink with its data, not 6")
check(NOT out MATCHES "node-c [0-9]" MESSAGE "the node with score 20 published reports")
check(out MATCHES "6 of 6 reports stored" MESSAGE "the demo does not say 6 of 6 reports stored")
execute_process(COMMAND pgrep -f "demo-fleet/nats-[123]/server.conf" OUTPUT_VARIABLE left RESULT_VARIABLE none)
check(NOT none EQUAL 0 MESSAGE "NATS servers of the demo still run: ${left}")
finish_checks()
