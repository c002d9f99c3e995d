# Runs each tool as a user would with --help, --version, a bad option and
# files it cannot read or write; called by CTest with BIN, EXE, VERSION,
# EMULATOR (empty natively, wine for the Windows build) and WORK.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures 0)
# Wine's own diagnostics (a window it cannot open while its prefix is set up)
# are not the tool's output.
if(EMULATOR)
  set(ENV{WINEDEBUG} -all)
endif()

# expect(TOOL RC <exit code> OUT <regular expression for the first line of
#        standard output> ERR <first line of standard error> [HINT]
#        [ERR_MATCHES <regular expression instead of ERR>]
#        [PREFIX <command the tool runs under>...] ARGS <argument>...):
# OUT / ERR "" means that stream must be empty; HINT means the second line
# of standard error must point to --help, and no third line follow; without
# it a message on standard error is that one line alone.
function(expect tool)
  cmake_parse_arguments(arg "HINT" "RC;OUT;ERR;ERR_MATCHES" "ARGS;PREFIX" ${ARGN})
  execute_process(COMMAND ${arg_PREFIX} ${EMULATOR} ${BIN}/${tool}${EXE} ${arg_ARGS}
                  INPUT_FILE ${WORK}/empty
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  string(REPLACE "\r" "" out "${out}")
  string(REPLACE "\r" "" err "${err}")
  if(EMULATOR)
    # Lines wine itself may write (its prefix being set up or updated).
    string(REGEX REPLACE "(^|\n)wine: [^\n]*\n?" "\\1" err "${err}")
  endif()
  string(REGEX REPLACE "\n.*" "" out_first "${out}")
  string(REGEX REPLACE "\n.*" "" err_first "${err}")
  set(problems "")
  if(NOT "${rc}" STREQUAL "${arg_RC}")
    string(APPEND problems "  exit code ${rc}, expected ${arg_RC}\n")
  endif()
  if(("${arg_OUT}" STREQUAL "" AND NOT "${out}" STREQUAL "") OR NOT "${out_first}" MATCHES "^${arg_OUT}$")
    string(APPEND problems "  standard output starts \"${out_first}\", expected \"${arg_OUT}\"\n")
  endif()
  if(DEFINED arg_ERR_MATCHES)
    if(NOT "${err_first}" MATCHES "^${arg_ERR_MATCHES}$")
      string(APPEND problems "  standard error starts \"${err_first}\", expected to match \"${arg_ERR_MATCHES}\"\n")
    endif()
    set(arg_ERR "${err_first}")
  elseif(NOT "${err_first}" STREQUAL "${arg_ERR}")
    string(APPEND problems "  standard error starts \"${err_first}\", expected \"${arg_ERR}\"\n")
  endif()
  set(hint "\"${tool} --help\" shows the usage")
  if(tool STREQUAL "qos-codec" AND arg_ARGS MATCHES "^(decode|encode|list)")
    set(hint "\"${tool} ${CMAKE_MATCH_1} --help\" shows the usage")
  endif()
  if(arg_HINT AND NOT "${err}" STREQUAL "${err_first}\n${hint}\n")
    string(APPEND problems "  standard error is not the line and \"${hint}\"\n")
  elseif(NOT arg_HINT AND NOT "${arg_ERR}" STREQUAL "" AND NOT "${err}" STREQUAL "${err_first}\n")
    string(APPEND problems "  standard error is more than the one line\n")
  endif()
  if(NOT problems STREQUAL "")
    message(SEND_ERROR "${tool} ${arg_ARGS}:\n${problems}--- stdout:\n${out}--- stderr:\n${err}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

file(WRITE ${WORK}/empty "")
file(MAKE_DIRECTORY ${WORK}/folder)
set(missing ${WORK}/missing)

string(REPLACE "." "\\." version_re "${VERSION}")
foreach(tool linkprobe-host qos-sim qos-codec xqos-probe)
  expect(${tool} RC 0 OUT "usage: ${tool} .*" ERR "" ARGS --help)
  expect(${tool} RC 0 OUT "usage: ${tool} .*" ERR "" ARGS -h)
  expect(${tool} RC 0 OUT "${tool} ${version_re}" ERR "" ARGS --version)
  expect(${tool} RC 2 OUT "" ERR "${tool}: unknown option --bogus" HINT ARGS --bogus)
endforeach()

# A bad value: one line naming the option and the value, then the hint.
expect(xqos-probe RC 2 OUT "" ERR "xqos-probe: --port: \"abc\" is not a port number" HINT
       ARGS --server 127.0.0.1 --port abc)
expect(xqos-probe RC 2 OUT "" ERR "xqos-probe: --server is missing: give the QoS server's address"
       HINT ARGS --json)
expect(qos-sim RC 2 OUT "" ERR "qos-sim: --server-port: \"65536\" is not a port number" HINT
       ARGS --server-port 65536)
expect(qos-sim RC 2 OUT "" ERR "qos-sim: --node: bad node setting \"score=x\"" HINT
       ARGS --node address=127.0.0.2,score=x)
expect(qos-sim RC 2 OUT "" ERR "qos-sim: node address \"10.0.0.1\" is not in 127.0.0.0/8" HINT
       ARGS --node address=10.0.0.1)
expect(qos-sim RC 2 OUT "" ERR "qos-sim: --time-limit needs a value (SECONDS)" HINT
       ARGS --time-limit)
expect(linkprobe-host RC 2 OUT ""
       ERR "linkprobe-host: --reports: \"-1\" is not a count from 0 to 1000000" HINT
       ARGS --reports -1)
expect(linkprobe-host RC 2 OUT ""
       ERR "linkprobe-host: --int: \"3=x\": the value is not a 32-bit signed number" HINT
       ARGS --int 3=x)
expect(linkprobe-host RC 2 OUT "" ERR "linkprobe-host: --sync takes no value" HINT
       ARGS --sync=1)
expect(qos-codec RC 2 OUT "" ERR "qos-codec: COMMAND is missing" HINT)
expect(qos-codec RC 2 OUT "" ERR "qos-codec: unknown command \"frob\" (decode, encode, list or dissector)"
       HINT ARGS frob)
expect(qos-codec RC 2 OUT ""
       ERR "qos-codec: no struct named \"Nope\" in qos_cs (see qos-codec list)" HINT
       ARGS decode Nope)
expect(qos-codec RC 2 OUT "" ERR "qos-codec: unexpected argument \"QOSCSPkg\"" HINT
       ARGS list QOSCSPkg)
expect(qos-codec RC 0 OUT "usage: qos-codec encode .*" ERR "" ARGS encode --help)
expect(qos-codec RC 2 OUT "" ERR "qos-codec: no input: give the bytes as hex on standard input"
       ARGS decode)

# Files it cannot read or write: the one line names the file and the reason.
expect(qos-sim RC 2 OUT ""
       ERR "qos-sim: --config: cannot read \"${WORK}/folder\": it is a directory"
       ARGS --config ${WORK}/folder)
expect(qos-sim RC 2 OUT ""
       ERR "qos-sim: --config: cannot read \"${missing}/sim.json\": No such file or directory"
       ARGS --config ${missing}/sim.json)
expect(qos-sim RC 2 OUT ""
       ERR "qos-sim: --config: \"${WORK}/empty\" is not a JSON object"
       ARGS --config ${WORK}/empty)
expect(qos-sim RC 2 OUT ""
       ERR "qos-sim: --log: cannot write \"${missing}/x.log\": No such file or directory"
       ARGS --log ${missing}/x.log --time-limit 5)
expect(qos-sim RC 2 OUT ""
       ERR "qos-sim: --log: cannot write \"${WORK}/folder\": it is a directory"
       ARGS --log ${WORK}/folder --time-limit 5)
expect(xqos-probe RC 2 OUT ""
       ERR "xqos-probe: --from: cannot read \"${missing}/rounds.jsonl\": No such file or directory"
       ARGS --plot ${WORK}/rounds.svg --from ${missing}/rounds.jsonl)
expect(xqos-probe RC 2 OUT ""
       ERR "xqos-probe: --from: cannot read \"${WORK}/folder\": it is a directory"
       ARGS --plot ${WORK}/rounds.svg --from ${WORK}/folder)
# An address it cannot bind (two nodes on one address and port): the reason.
expect(qos-sim RC 1 OUT ""
       ERR_MATCHES "qos-sim: cannot bind 127\\.0\\.0\\.77:47311: [A-Za-z].+"
       ARGS --node address=127.0.0.77,port=47311 --node address=127.0.0.77,port=47311
            --time-limit 5)
# A log that refuses a line during the run (a full disk): the run ends
# there, with the summary on standard output, and fails.
if(EXISTS /dev/full)
  expect(qos-sim RC 2 OUT ".*\"event\":\"ready\".*"
         ERR "qos-sim: --log: cannot write \"/dev/full\": No space left on device"
         ARGS --log /dev/full --time-limit 30)
endif()

# linkprobe-host: a framework INI that is not there, a module the loader
# refuses (with its reason), a capture thread it cannot start.
expect(linkprobe-host RC 2 OUT ""
       ERR "linkprobe-host: --registry: cannot read \"${missing}/Varno.ini\": No such file or directory"
       ARGS --registry ${missing}/Varno.ini)
expect(linkprobe-host RC 2 OUT ""
       ERR "linkprobe-host: --registry: cannot read \"${WORK}/folder\": it is a directory"
       ARGS --registry ${WORK}/folder)
file(WRITE ${WORK}/Varno.ini "[Log]\nDebuggerFlags=2\n")
expect(linkprobe-host RC 1 OUT "" ERR_MATCHES "linkprobe-host: cannot load the module .*empty: .+"
       ARGS --registry ${WORK}/Varno.ini --module ${WORK}/empty --quiet)
expect(linkprobe-host RC 1 OUT ""
       ERR_MATCHES "linkprobe-host: cannot load the factory module .*missing.*: .+"
       ARGS --registry ${WORK}/Varno.ini --factory ${missing}/Morfab${EXE} --quiet)

# A folder given as a library: said so, not in the loader's words.
if(EMULATOR)
  set(module_file linkprobe.dll)
else()
  set(module_file liblinkprobe.so)
endif()
expect(linkprobe-host RC 2 OUT ""
       ERR "linkprobe-host: --module: \"${WORK}/folder\" is a folder: give the library's file (${module_file})"
       ARGS --registry ${WORK}/Varno.ini --module ${WORK}/folder --quiet)

# A component that has no QoS server's name sends nothing: the host says so
# and why at once, before the first report is asked for, and does not wait
# out its timeout (an hour here; the run is held to a minute).
set(root ${WORK}/root)
file(MAKE_DIRECTORY ${root})
set(root_setting ${root})
if(EMULATOR)
  string(REPLACE "/" "\\" root_setting "Z:${root}")
endif()
file(WRITE ${WORK}/Rooted.ini "[Log]\nDebuggerFlags=2\n[Registry]\nRootPath=${root_setting}\n")
set(settings_shown "${root}/config/Service.ini")
if(EMULATOR)
  set(settings_shown "${root_setting}\\config\\Service.ini")
endif()
foreach(settings_case missing empty-dns)
  if(settings_case STREQUAL "empty-dns")
    file(MAKE_DIRECTORY ${root}/config)
    file(WRITE ${root}/config/Service.ini "[XQosCfg]\ndns=\nport=9\n")
    set(reason "the settings file ${settings_shown} names no QoS server ([XQosCfg] dns is missing or empty)")
  else()
    set(reason "there is no settings file ${settings_shown}, which names the QoS server ([XQosCfg] dns)")
  endif()
  execute_process(COMMAND ${EMULATOR} ${BIN}/linkprobe-host${EXE} --registry ${WORK}/Rooted.ini
                          --reports 2 --timeout 3600 --quiet
                  INPUT_FILE ${WORK}/empty OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE rc TIMEOUT 60)
  string(REPLACE "\r" "" err "${err}")
  string(FIND "${err}" "linkprobe-host: nothing will be sent: ${reason}\n" said)
  string(FIND "${err}" "Initialize answered" initialized)
  if(NOT rc STREQUAL "4" OR said LESS 0 OR initialized LESS said OR err MATCHES "timed out")
    message(SEND_ERROR "linkprobe-host, settings ${settings_case}: exit ${rc}, expected 4 and "
                       "\"nothing will be sent: ${reason}\" before Initialize:\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# No thread can start under a process limit of 1; root is not held to that
# limit, so as root the tool runs as nobody.
find_program(prlimit prlimit)
find_program(setpriv setpriv)
if(NOT EMULATOR AND prlimit)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(as_user "")
  if(uid STREQUAL "0" AND setpriv)
    set(as_user ${setpriv} --reuid=65534 --regid=65534 --clear-groups)
    execute_process(COMMAND ${as_user} test -x ${BIN}/linkprobe-host RESULT_VARIABLE reachable)
    if(NOT reachable EQUAL 0)
      set(as_user "")
    endif()
  endif()
  if(uid STREQUAL "0" AND as_user STREQUAL "")
    message(STATUS "skipped the process-limit case: nobody cannot run ${BIN}/linkprobe-host")
  else()
    # The leak checker would need a thread of its own at exit.
    expect(linkprobe-host RC 1 OUT ""
           ERR "linkprobe-host: cannot start the thread that reads the module's debugger lines: Resource temporarily unavailable"
           PREFIX ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${as_user} ${prlimit} --nproc=1
           ARGS --registry ${WORK}/Varno.ini)
  endif()
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} command lines did not behave")
endif()
