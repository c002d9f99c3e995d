# Runs scripts/demo --sim on the programs in BIN (WINDOWS: --windows or empty) with
# a capture, then reads the capture with tshark through the dissector the
# demo wrote with this build's qos-codec. Checks that the demo
# succeeds with short output (its tables, no trace lines: those are in the
# host's log file) and that every datagram in the capture is a well-formed
# qos_cs datagram: the queries to the server and the nodes and the reports.
if(NOT TSHARK)
  message(FATAL_ERROR "tshark is not installed; scripts/setup installs it")
endif()
if(NOT PYTHON3)
  message(FATAL_ERROR "python3 is not installed; scripts/setup installs it")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
include(${CMAKE_CURRENT_LIST_DIR}/demo_checks.cmake)

# qos-sim's server on a port of the traceroute range (33434-33534), where
# tshark's UDP layer notes the query to the server as a possible
# traceroute: the system may choose such ports for the nodes too, and the
# reading of the capture below must not depend on it. A port taken between
# its choice and qos-sim's start is chosen again.
set(capture ${WORK}/demo.pcap)
foreach(attempt 1 2 3 4 5)
  execute_process(COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/traceroute_port.py
                  OUTPUT_VARIABLE server_port ERROR_VARIABLE err RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "no port for qos-sim's server: ${err}")
  endif()
  execute_process(COMMAND ${DEMO} --sim ${WINDOWS} --prebuilt ${BIN} --pcap ${capture}
                          --server-port ${server_port}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT err MATCHES "cannot bind 127\\.0\\.0\\.1:${server_port}:")
    break()
  endif()
  message(STATUS "port ${server_port} was taken meanwhile: ${err}")
endforeach()
message(STATUS "scripts/demo ${WINDOWS} --server-port ${server_port}:\n${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scripts/demo ${WINDOWS} failed with ${rc}")
endif()
check(out MATCHES "=== qos-sim on 127\\.0\\.0\\.1:${server_port} "
      MESSAGE "qos-sim's server is not on the port asked for, ${server_port}")

# What the demo shows: each endpoint with what it received, the three reports
# of the healthy node decoded, and nothing of the trace.
string(REGEX MATCHALL "\n  node +[0-9.]+:[0-9]+ +[a-z0-9 ]+ +1 QOS_GET_REQ[^\n]*" node_rows "${out}")
list(LENGTH node_rows nodes)
check(nodes EQUAL 3 MESSAGE "the demo shows ${nodes} nodes with their query, not 3")
check(out MATCHES "healthy +1 QOS_GET_REQ, 3 QOS_REP"
      MESSAGE "the healthy node is not shown with its query and 3 reports")
string(REGEX MATCHALL "\n  [0-9]+ +[0-9.]+:[0-9]+ +[0-9]+ +115 [^\n]*Comm [^\n]*250,9,48,1[^\n]*\"demo client\",\"eu-west\""
       report_rows "${out}")
list(LENGTH report_rows reports)
check(reports EQUAL 3 MESSAGE "the demo's report table has ${reports} decoded reports, not 3")
check(out MATCHES "3 of 3 reports arrived" MESSAGE "the demo does not say 3 of 3 reports arrived")
check(NOT out MATCHES "\\[M1389\\]" MESSAGE "trace lines in the demo's output")
if(WINDOWS)
  # The nodes' odd addresses under wine are explained where they first show.
  check(out MATCHES "under wine the nodes share 127.0.0.1, so the server lists them as 127.0.0.01,"
        MESSAGE "the Windows demo does not explain its node addresses")
endif()
get_filename_component(demo_dir ${BIN} DIRECTORY)
file(READ ${demo_dir}/demo-sim/linkprobe-host.log host_lines)
check(host_lines MATCHES "\\[LinkProbe\\]_OnStartReport node="
      MESSAGE "linkprobe-host's log file lacks the trace lines of the reports sent")

# The capture through the dissector the demo wrote beside it: 4 queries (the
# server and three nodes) and the 3 reports, none malformed. The fields of
# each datagram come from one reading, what the qos_cs layer itself notes
# (its expert items and malformed markers) from a second one that shows
# nothing of the other layers: their notes (the UDP layer's possible
# traceroute) are no fault of a datagram.
set(tshark_read ${TSHARK} -n -X lua_script:${demo_dir}/demo-sim/qos_cs.lua -r ${capture})
execute_process(COMMAND ${tshark_read} -T fields -E separator=| -e frame.protocols
                        -e qos_cs.QOSCSPkgHead.Cmd -e qos_cs.QOSRep.BusinessID
                        -e qos_cs.QOSAppendDescComm.IntList
                OUTPUT_VARIABLE frames ERROR_VARIABLE err RESULT_VARIABLE rc)
check(rc EQUAL 0 MESSAGE "tshark failed with ${rc}: ${err}")
check(NOT err MATCHES "Lua" MESSAGE "tshark reports a Lua error: ${err}")
execute_process(COMMAND ${tshark_read} -T json -J "qos_cs _ws.malformed" --no-duplicate-keys
                OUTPUT_VARIABLE packets ERROR_VARIABLE err RESULT_VARIABLE rc)
check(rc EQUAL 0 MESSAGE "tshark failed with ${rc}: ${err}")
string(JSON packet_count ERROR_VARIABLE json_error LENGTH "${packets}")
if(json_error)
  message(FATAL_ERROR "tshark's JSON cannot be read: ${json_error}")
endif()
string(REPLACE "\r" "" frames "${frames}")
string(STRIP "${frames}" frames)
string(REPLACE "\n" ";" frames "${frames}")
list(LENGTH frames frame_count)
check(frame_count EQUAL packet_count
      MESSAGE "tshark's two readings have ${frame_count} and ${packet_count} datagrams")
set(queries 0)
set(reps 0)
set(index 0)
foreach(frame IN LISTS frames)
  # The other layers show as {"filtered": ...}: any expert item or malformed
  # marker left is the qos_cs layer's own.
  set(notes "")
  if(index LESS packet_count)
    string(JSON layers GET "${packets}" ${index} _source layers)
    if(layers MATCHES "\"_ws\\.(expert|malformed)\"")
      string(REGEX MATCHALL "\"_ws\\.expert\\.message\" *: *\"[^\"]*\"" notes "${layers}")
      set(notes "qos_cs notes ${notes}")
    endif()
  endif()
  math(EXPR index "${index} + 1")
  if(notes STREQUAL "" AND frame MATCHES "^[^|]*:qos_cs[|]3[|][|]$")
    math(EXPR queries "${queries} + 1")
  elseif(notes STREQUAL "" AND frame MATCHES "^[^|]*:qos_cs[|]5[|]115[|]250,9,48,1$")
    math(EXPR reps "${reps} + 1")
  else()
    message(SEND_ERROR "a datagram in the capture is not a well-formed query or report: ${frame} ${notes}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
# The capture does hold the UDP layer's note the reading passed over.
execute_process(COMMAND ${tshark_read} -Y udp.possible_traceroute -T fields -e udp.dstport
                OUTPUT_VARIABLE noted ERROR_VARIABLE err RESULT_VARIABLE rc)
check(noted MATCHES "${server_port}"
      MESSAGE "tshark notes no possible traceroute to qos-sim's port ${server_port}: ${err}")
check(queries EQUAL 4 MESSAGE "tshark shows ${queries} QOS_GET_REQ, not 4")
check(reps EQUAL 3 MESSAGE "tshark shows ${reps} QOS_REP with the demo's data, not 3")

finish_checks()
