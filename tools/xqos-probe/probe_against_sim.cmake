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
    {"address": "127.0.0.5", "score": 70, "group": 14, "flags": 2, "wide_port": true}
  ]
}
]=])

# Under wine a socket bound to 127.0.0.N sends from 127.0.0.1, so there the
# nodes share the server's address and are listed under other texts for it.
set(emulator)
set(alias_flag)
set(n2 127.0.0.2)
set(n3 127.0.0.3)
set(n4 127.0.0.4)
set(n5 127.0.0.5)
if(EMULATOR)
  set(emulator ${EMULATOR})
  set(alias_flag --alias-nodes)
  set(n2 127.0.0.01)
  set(n3 127.0.0.001)
  set(n4 127.0.0.0001)
  set(n5 127.0.0.00001)
endif()
foreach(n n2 n3 n4 n5)
  string(REPLACE "." "\\." ${n}_re "${${n}}")
endforeach()

function(run_pair form log_file out_var)
  file(REMOVE ${log_file})
  execute_process(
    COMMAND ${emulator} ${SIM} --config ${config} ${alias_flag} --log ${log_file}
    COMMAND ${emulator} ${PROBE} --server 127.0.0.1 --port - --business-id 9 ${form} --report 777
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULTS_VARIABLE results TIMEOUT 90)
  list(GET results 1 probe_result)
  if(NOT probe_result EQUAL 0)
    message(FATAL_ERROR "xqos-probe ${form} failed (${results}):\n${out}\n${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

function(expect condition_text)
  if(NOT (${ARGN}))
    message(FATAL_ERROR "expected ${condition_text}\n${document}")
  endif()
endfunction()

# --- the JSON document -------------------------------------------------------
run_pair(--json ${WORK}/sim-json.log document)
file(STRINGS ${WORK}/sim-json.log ready_line LIMIT_COUNT 1)
string(JSON n5_port GET "${ready_line}" nodes 3 port)
string(JSON node_count LENGTH "${document}" nodes)
expect("4 nodes" node_count EQUAL 4)
foreach(i RANGE 3)
  string(JSON address GET "${document}" nodes ${i} address)
  string(JSON state GET "${document}" nodes ${i} state)
  string(JSON timed_out GET "${document}" nodes ${i} timed_out)
  string(JSON flags GET "${document}" nodes ${i} flags)
  string(JSON usable GET "${document}" nodes ${i} usable)
  expect("node ${i} finished" state STREQUAL "FINISHED")
  if(address STREQUAL n4)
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
  if(address STREQUAL n3)
    expect("score 20" score EQUAL 20)
    expect("score 20 is unusable" usable STREQUAL "OFF")
  elseif(address STREQUAL n2)
    expect("score 50" score EQUAL 50)
    expect("all reply flags" flags STREQUAL "SCORE|QOSLIST|GAMESVR_LIST|CONNDIP_LIST")
    string(JSON qos_value GET "${document}" nodes ${i} qos 0 value)
    expect("quality item value 10" qos_value EQUAL 10)
    string(JSON server GET "${document}" nodes ${i} game_servers list 1)
    expect("second game server" server STREQUAL "10.0.0.2")
  elseif(address STREQUAL n5)
    expect("score-only flags" flags STREQUAL "SCORE|CONNDIP_LIST")
    # Listed as its port + 65536: the JSON gives the port the socket uses,
    # and the number the server listed beside it.
    string(JSON port GET "${document}" nodes ${i} port)
    string(JSON listed_port GET "${document}" nodes ${i} listed_port)
    expect("the port in use is the bound one (${n5_port})" port EQUAL n5_port)
    math(EXPR wide "${n5_port} + 65536")
    expect("the listed port ${wide}" listed_port EQUAL wide)
  endif()
endforeach()
string(JSON report_address GET "${document}" report address)
string(JSON report_bytes GET "${document}" report bytes_sent)
expect("the report went to a usable node"
       report_address STREQUAL n2 OR report_address STREQUAL n5)
expect("the report was sent" report_bytes GREATER 16)

file(READ ${WORK}/sim-json.log sim_log)
string(FIND "${sim_log}" "\"BusinessID\":777" at)
expect("qos-sim printed the QOS_REP with its fields" NOT at EQUAL -1)
string(FIND "${sim_log}" "\"address\":\"${report_address}\"" at)
expect("qos-sim saw the report at ${report_address}" NOT at EQUAL -1)

# --- the table ---------------------------------------------------------------
run_pair("" ${WORK}/sim-table.log table)
file(STRINGS ${WORK}/sim-table.log ready_line LIMIT_COUNT 1)
string(JSON n5_port GET "${ready_line}" nodes 3 port)
set(document "${table}")
expect("table: the silent node timed out, not usable"
       table MATCHES "${n4_re}:[0-9]+ +FINISHED +CONNDIP_LIST\\|TIMEDOUT +- +3 +- +- +- +yes +no")
expect("table: the score-20 node"
       table MATCHES "${n3_re}:[0-9]+ +FINISHED +SCORE\\|QOSLIST\\|GAMESVR_LIST\\|CONNDIP_LIST +20 +12 +\\(none\\) [^\n]* no +no\n")
expect("table: the node with quality items"
       table MATCHES "${n2_re}:[0-9]+ +FINISHED +SCORE\\|QOSLIST\\|GAMESVR_LIST\\|CONNDIP_LIST +50 +11 +1=10 +255\\.255\\.255\\.0 \\[10\\.0\\.0\\.1 10\\.0\\.0\\.2\\] +[0-9]+ no +yes\n")
expect("table: the wide-port node under the port in use"
       table MATCHES "${n5_re}:${n5_port} +FINISHED +SCORE\\|CONNDIP_LIST +70 [^\n]* no +yes\n")
expect("table: the report line" table MATCHES "report: node [03] \\((${n2_re}|${n5_re})\\) got [0-9]+ bytes")
message(STATUS "xqos-probe against qos-sim: table and JSON as expected\n${table}")
