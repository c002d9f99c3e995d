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

set(capture ${WORK}/demo.pcap)
execute_process(COMMAND ${DEMO} --sim ${WINDOWS} --prebuilt ${BIN} --pcap ${capture}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message(STATUS "scripts/demo ${WINDOWS}:\n${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scripts/demo ${WINDOWS} failed with ${rc}")
endif()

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
# server and three nodes) and the 3 reports, none malformed.
execute_process(COMMAND ${TSHARK} -n -X lua_script:${demo_dir}/demo-sim/qos_cs.lua -r ${capture}
                        -T fields -E separator=| -e frame.protocols
                        -e qos_cs.QOSCSPkgHead.Cmd -e qos_cs.QOSRep.BusinessID
                        -e qos_cs.QOSAppendDescComm.IntList -e _ws.expert.message
                OUTPUT_VARIABLE frames ERROR_VARIABLE err RESULT_VARIABLE rc)
check(rc EQUAL 0 MESSAGE "tshark failed with ${rc}: ${err}")
check(NOT err MATCHES "Lua" MESSAGE "tshark reports a Lua error: ${err}")
string(REPLACE "\r" "" frames "${frames}")
string(STRIP "${frames}" frames)
string(REPLACE "\n" ";" frames "${frames}")
# The IP layer notes a UDP datagram to a port in the traceroute range as a
# possible traceroute; the demo's ports are the system's choice, so that one
# note is allowed, and any other note (the dissector's among them) is not.
set(traceroute_note "(Possible traceroute[^,|]*)?")
set(queries 0)
set(reps 0)
foreach(frame IN LISTS frames)
  if(frame MATCHES "^[^|]*:qos_cs[|]3[|][|][|]${traceroute_note}$")
    math(EXPR queries "${queries} + 1")
  elseif(frame MATCHES "^[^|]*:qos_cs[|]5[|]115[|]250,9,48,1[|]${traceroute_note}$")
    math(EXPR reps "${reps} + 1")
  else()
    message(SEND_ERROR "a datagram in the capture is not a well-formed query or report: ${frame}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
check(queries EQUAL 4 MESSAGE "tshark shows ${queries} QOS_GET_REQ, not 4")
check(reps EQUAL 3 MESSAGE "tshark shows ${reps} QOS_REP with the demo's data, not 3")

finish_checks()
