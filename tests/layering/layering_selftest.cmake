# Runs the layering check on a small tree that breaks the layering in each way
# the check knows (fixture/) and expects it to fail naming exactly those
# includes and platform tests, and nothing that is allowed.
#
#   cmake -DCHECK=<check_layering.cmake> -DRULES=<LayerRules.cmake>
#         -DFIXTURE=<fixture folder> -P layering_selftest.cmake
cmake_minimum_required(VERSION 3.25)

set(expected
  "include/varno/component.h: #include \"module/module_entry.h\": varno may not use module"
  "src/component/link_probe.cpp: #include \"net/endpoint.h\": component may not use net"
  "src/extra: a folder that is no layer of the table"
  "src/module/entry.cpp: #include \"linkprobe/link_probe.h\": module may not use linkprobe"
  "src/net/endpoint.cpp: #include \"schema/schema.h\": net may not use schema"
  "src/net/endpoint.cpp: #include \"os/os_host.h\": the host door of os, which the module does not link"
  "src/schema/schema.h: #include \"os/os.h\": schema may not use os"
  "src/util/text.cpp: #include \"../os/os.h\": a path that climbs out of the layer folders"
  "src/util/text.cpp: #include \"helpers.h\": a header without its layer folder"
  "src/util/text.cpp: #include \"vendor/thing.h\": 'vendor' is no layer"
  "src/xqos/xqos_api.h: #include \"component/link_probe.h\": xqos may not use component"
  "src/xqos/xqos_platform.cpp: #include <windows.h>: a system header outside the OS layer"
  "src/xqos/xqos_platform.cpp: #include <sys/socket.h>: a system header outside the OS layer"
  "src/xqos/xqos_platform.cpp: tests _WIN32: a platform conditional outside the OS layer"
  "src/xqos/xqos_platform.cpp: tests __linux__: a platform conditional outside the OS layer"
  "src/xqos/xqos_platform.cpp: tests __APPLE__: a platform conditional outside the OS layer"
  "service/extra: a folder that is no part of the service's table"
  "service/qos-node/node.cpp: #include \"net/endpoint.h\": qos-node may not use net"
  "service/qos-node/node.cpp: #include \"qos-server/node_watch.h\": qos-node may not use qos-server"
  "service/qos-node/node.cpp: #include \"tool_files.h\": a header without its folder"
  "service/base/log.cpp: #include \"schema/schema.h\": base may not use schema"
  "service/datagram/loop.cpp: #include \"report/report_queue.h\": datagram may not use report"
  "service/base/log.cpp: #include \"../../src/os/os.h\": a path that climbs out of the service's folders")

execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${FIXTURE} -DRULES=${RULES} -P ${CHECK}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)

if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with forbidden includes:\n${output}${errors}")
endif()

string(REPLACE "\n" ";" lines "${errors}")
set(reported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^(src|include|service)/")
    list(APPEND reported "${line}")
  endif()
endforeach()
list(SORT reported)
list(SORT expected)
if(NOT reported STREQUAL expected)
  list(JOIN expected "\n  " want)
  list(JOIN reported "\n  " got)
  message(FATAL_ERROR "the check reported\n  ${got}\nwhere it should report\n  ${want}")
endif()
list(LENGTH expected count)
message(STATUS "layering check: refuses the fixture with the ${count} expected faults")
