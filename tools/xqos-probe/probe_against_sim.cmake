# Runs xqos-probe against qos-sim on loopback, once for the JSON document and
# once for the table, and checks what both show. The simulator's ready line
# reaches the probe through a pipe, so the ports are the ones it bound.
file(MAKE_DIRECTORY ${WORK})
set(config ${WORK}/sim.json)
file(WRITE ${config} [=[
{
  "server_port": 0,
  "group": 3,
  "game_servers": ["192.0.2.10"],
  "time_limit": 40,
  "exit_after_reports": 1,
  "nodes": [
    {"address": "127.0.0.2", "score": 50, "group": 11,
     "qos": [{"id": 1, "value": 10, "duration": 60}],
     "game_servers": ["10.0.0.1", "10.0.0.2"]},
    {"address": "127.0.0.3", "score": 20, "group": 12},
    {"address": "127.0.0.4", "silent": true},
    {"address": "127.0.0.5", "score": 70, "group": 14, "flags": 2}
  ]
}
]=])

set(emulator)
if(EMULATOR)
  set(emulator ${EMULATOR})
endif()

function(run_pair form log_file out_var)
  file(REMOVE ${log_file})
  execute_process(
    COMMAND ${emulator} ${SIM} --config ${config} --log ${log_file}
    COMMAND ${emulator} ${PROBE} --server 127.0.0.1 --port - --business-id 9 ${form} --report 777
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULTS_VARIABLE results TIMEOUT 90)
  list(GET results 1 probe_result)
  if(NOT probe_result EQUAL 0)
    message(FATAL_ERROR "xqos-probe ${form} failed (${results}):\n${out}\n${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

function(expect condition_text)
  if(NOT ${ARGN})
    message(FATAL_ERROR "expected ${condition_text}\n${document}")
  endif()
endfunction()

# --- the JSON document -------------------------------------------------------
run_pair(--json ${WORK}/sim-json.log document)
string(JSON node_count LENGTH "${document}" nodes)
expect("4 nodes" node_count EQUAL 4)
foreach(i RANGE 3)
  string(JSON address GET "${document}" nodes ${i} address)
  string(JSON state GET "${document}" nodes ${i} state)
  string(JSON timed_out GET "${document}" nodes ${i} timed_out)
  string(JSON flags GET "${document}" nodes ${i} flags)
  string(JSON usable GET "${document}" nodes ${i} usable)
  expect("node ${i} finished" state STREQUAL "FINISHED")
  if(address STREQUAL "127.0.0.4")
    expect("the silent node timed out" timed_out STREQUAL "ON")
    expect("the silent node's flags" flags STREQUAL "CONNDIP_LIST|TIMEDOUT")
    string(JSON rtt TYPE "${document}" nodes ${i} rtt_us)
    expect("no round-trip time for the silent node" rtt STREQUAL "NULL")
  else()
    expect("node ${address} answered" timed_out STREQUAL "OFF")
    string(JSON score GET "${document}" nodes ${i} score)
    string(JSON rtt GET "${document}" nodes ${i} rtt_us)
    expect("a round-trip time for ${address}" rtt GREATER_EQUAL 0)
  endif()
  if(address STREQUAL "127.0.0.3")
    expect("score 20" score EQUAL 20)
    expect("score 20 is unusable" usable STREQUAL "OFF")
  elseif(address STREQUAL "127.0.0.2")
    expect("score 50" score EQUAL 50)
    expect("all reply flags" flags STREQUAL "SCORE|QOSLIST|GAMESVR_LIST|CONNDIP_LIST")
    string(JSON qos_value GET "${document}" nodes ${i} qos 0 value)
    expect("quality item value 10" qos_value EQUAL 10)
    string(JSON server GET "${document}" nodes ${i} game_servers list 1)
    expect("second game server" server STREQUAL "10.0.0.2")
  elseif(address STREQUAL "127.0.0.5")
    expect("score-only flags" flags STREQUAL "SCORE|CONNDIP_LIST")
  endif()
endforeach()
string(JSON report_address GET "${document}" report address)
string(JSON report_bytes GET "${document}" report bytes_sent)
expect("the report went to a usable node"
       report_address STREQUAL "127.0.0.2" OR report_address STREQUAL "127.0.0.5")
expect("the report was sent" report_bytes GREATER 16)

file(READ ${WORK}/sim-json.log sim_log)
string(FIND "${sim_log}" "\"BusinessID\":777" at)
expect("qos-sim printed the QOS_REP with its fields" NOT at EQUAL -1)
string(FIND "${sim_log}" "\"address\":\"${report_address}\"" at)
expect("qos-sim saw the report at ${report_address}" NOT at EQUAL -1)

# --- the table ---------------------------------------------------------------
run_pair("" ${WORK}/sim-table.log table)
set(document "${table}")
expect("table: the silent node timed out"
       table MATCHES "127\\.0\\.0\\.4:[0-9]+ +FINISHED +CONNDIP_LIST\\|TIMEDOUT +- +0 +- +- +- yes")
expect("table: the score-20 node"
       table MATCHES "127\\.0\\.0\\.3:[0-9]+ +FINISHED +SCORE\\|QOSLIST\\|GAMESVR_LIST\\|CONNDIP_LIST +20 +12 +\\(none\\)")
expect("table: the node with quality items"
       table MATCHES "127\\.0\\.0\\.2:[0-9]+ +FINISHED +SCORE\\|QOSLIST\\|GAMESVR_LIST\\|CONNDIP_LIST +50 +11 +1=10 +255\\.255\\.255\\.0 \\[10\\.0\\.0\\.1 10\\.0\\.0\\.2\\] +[0-9]+ no")
expect("table: the report line" table MATCHES "report: node [03] \\(127\\.0\\.0\\.[25]\\) got [0-9]+ bytes")
message(STATUS "xqos-probe against qos-sim: table and JSON as expected\n${table}")
