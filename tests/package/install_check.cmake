# Installs the build tree into a fresh prefix and checks the result: what a
# host needs is there, and nothing a host must not use (import libraries that
# would link both DLLs, test-only headers, templates).
#   cmake -DBUILD=<build tree> -DPREFIX=<prefix> -DPLATFORM=windows|linux
#         -DVERSION=<project version> -DSOURCE=<source tree> -P install_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()

# The module comes with its symbol file beside it.
if(PLATFORM STREQUAL "windows")
  set(libraries bin/linkprobe.dll bin/linkprobe.pdb bin/Morfab.dll)
  # The toolchain a host project builds with (the README's command names it).
  set(toolchain lib/cmake/linkprobe/i686-w64-mingw32.cmake)
else()
  set(libraries lib/liblinkprobe.so lib/liblinkprobe.so.debug lib/libMorfab.so)
  set(toolchain)
  # The QoS service, where it is built (the Linux build with the tools).
  if(EXISTS ${BUILD}/bin/qos-node)
    list(APPEND toolchain bin/qos-node bin/qos-server bin/qos-load
         lib/systemd/system/qos-node.service lib/systemd/system/qos-server.service
         share/doc/linkprobe/examples/qos-node.ini share/doc/linkprobe/examples/qos-server.ini
         share/doc/linkprobe/examples/prometheus/prometheus.yml
         share/doc/linkprobe/examples/prometheus/qos-alerts.yml
         share/doc/linkprobe/examples/prometheus/qos-records.yml
         share/doc/linkprobe/examples/grafana/qos-service.json)
  endif()
endif()
set(wanted ${libraries} ${toolchain}
    include/varno/component.h include/varno/module_exports.h include/varno/services.h
    include/linkprobe/link_probe.h include/linkprobe/version.h
    lib/cmake/linkprobe/linkprobeConfig.cmake lib/cmake/linkprobe/linkprobeConfigVersion.cmake
    share/doc/linkprobe/README.md share/doc/linkprobe/CHANGELOG.md share/doc/linkprobe/wire.md
    share/doc/linkprobe/security.md share/doc/linkprobe/architecture.md
    share/doc/linkprobe/Morfab-README.md
    share/doc/linkprobe/examples/Service.ini share/doc/linkprobe/examples/Varno.ini
    share/doc/linkprobe/examples/minimal-host/CMakeLists.txt
    share/doc/linkprobe/examples/minimal-host/main.cpp)
foreach(file IN LISTS wanted)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()

file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
foreach(file IN LISTS installed)
  if(file MATCHES "\\.(a|lib|in|genex)$" OR file MATCHES "^include/morfab/")
    message(FATAL_ERROR "the install holds ${file}, which no host may use")
  endif()
endforeach()

# The version header and the changelog both follow project().
file(READ ${PREFIX}/include/linkprobe/version.h header)
if(NOT header MATCHES "#define LINKPROBE_VERSION_STRING \"${VERSION}\"")
  message(FATAL_ERROR "include/linkprobe/version.h does not carry version ${VERSION}:\n${header}")
endif()
file(STRINGS ${SOURCE}/CHANGELOG.md headings REGEX "^## ")
list(GET headings 0 latest)
if(NOT latest MATCHES "^## ${VERSION}( |$)")
  message(FATAL_ERROR "CHANGELOG.md starts with \"${latest}\", not with version ${VERSION}")
endif()
message(STATUS "installed into ${PREFIX}: ${libraries}, headers, package, documents")
