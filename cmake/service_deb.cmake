# Builds the service's Debian package, linkprobe-service, from a build tree:
# the programs (stripped) in /usr/bin, their units in /lib/systemd/system,
# their settings files in /etc/linkprobe as conffiles, the man pages the
# build wrote, the documents, and maintainer scripts that start nothing.
#   cmake -DSOURCE=<source tree> -DBIN=<the build's bin> -DMAN=<the build's man pages>
#         -DPROGRAMS=<a|b|c> -DVERSION=<version> -DOUT=<folder for the .deb>
#         -DWORK=<staging folder> -P service_deb.cmake
# The package's file name is written to ${OUT}/service-deb-name.
string(REPLACE "|" ";" programs "${PROGRAMS}")
set(package linkprobe-service)
set(root ${WORK}/root)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${root}/DEBIAN ${root}/usr/bin ${root}/lib/systemd/system ${root}/etc/linkprobe
     ${root}/usr/share/doc/${package})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "${ARGN} failed (${failed}):\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(put source destination mode)
  get_filename_component(folder ${root}/${destination} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${source} ${root}/${destination})
  file(CHMOD ${root}/${destination} PERMISSIONS ${mode})
endfunction()
set(rw_r_r OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(rwx_rx_rx OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)

# The programs, their units and their settings.
set(conffiles "")
set(units "")
foreach(program IN LISTS programs)
  put(${BIN}/${program} usr/bin/${program} "${rwx_rx_rx}")
  run(strip --strip-unneeded --remove-section=.comment --remove-section=.note
      ${root}/usr/bin/${program})
  if(EXISTS ${SOURCE}/deploy/${program}.service)
    put(${SOURCE}/deploy/${program}.service lib/systemd/system/${program}.service "${rw_r_r}")
    list(APPEND units ${program}.service)
  endif()
  if(EXISTS ${SOURCE}/deploy/${program}.ini)
    put(${SOURCE}/deploy/${program}.ini etc/linkprobe/${program}.ini "${rw_r_r}")
    list(APPEND conffiles /etc/linkprobe/${program}.ini)
  endif()
  # A password file is root's alone: systemd hands the service its copy.
  if(EXISTS ${SOURCE}/deploy/${program}.pgpass)
    put(${SOURCE}/deploy/${program}.pgpass etc/linkprobe/${program}.pgpass
        "OWNER_READ;OWNER_WRITE")
    list(APPEND conffiles /etc/linkprobe/${program}.pgpass)
  endif()
endforeach()

# The man pages, compressed as Debian keeps them.
file(GLOB pages RELATIVE ${MAN} ${MAN}/*.[158])
foreach(page IN LISTS pages)
  string(REGEX MATCH "[158]$" section ${page})
  put(${MAN}/${page} usr/share/man/man${section}/${page} "${rw_r_r}")
  run(gzip -9n ${root}/usr/share/man/man${section}/${page})
endforeach()

# The documents: the README, the security notes, the changelog in Debian's
# form and the copyright notice.
set(doc ${root}/usr/share/doc/${package})
foreach(document README.md docs/security.md)
  get_filename_component(name ${document} NAME)
  put(${SOURCE}/${document} usr/share/doc/${package}/${name} "${rw_r_r}")
  run(gzip -9n ${doc}/${name})
endforeach()
string(TIMESTAMP stamp "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${doc}/changelog
     "${package} (${VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${VERSION}: see /usr/share/doc/${package}/README.md.gz and the\n"
     "    project's CHANGELOG.md.\n\n"
     " -- linkprobe developers <linkprobe@users.noreply.example.org>  ${stamp}\n")
run(gzip -9n ${doc}/changelog)
file(WRITE ${doc}/copyright
     "linkprobe-service: qos-server, qos-node and qos-load, the QoS service of linkprobe.\n\n"
     "Copyright (c) the linkprobe developers. Built from the linkprobe source tree.\n")
file(GLOB_RECURSE documents ${doc}/*)
foreach(file IN LISTS documents)
  file(CHMOD ${file} PERMISSIONS ${rw_r_r})
endforeach()

# What the programs link, as dpkg-shlibdeps finds it (it wants a
# debian/control beside it).
file(MAKE_DIRECTORY ${WORK}/shlibs/debian)
file(WRITE ${WORK}/shlibs/debian/control
     "Source: linkprobe\n\nPackage: ${package}\nArchitecture: any\n")
set(binaries "")
foreach(program IN LISTS programs)
  list(APPEND binaries -e${root}/usr/bin/${program})
endforeach()
execute_process(COMMAND dpkg-shlibdeps -O ${binaries} WORKING_DIRECTORY ${WORK}/shlibs
                RESULT_VARIABLE failed OUTPUT_VARIABLE found ERROR_VARIABLE err)
if(failed OR NOT found MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${failed}):\n${found}${err}")
endif()
set(depends "${CMAKE_MATCH_1}")
run(dpkg --print-architecture)
string(STRIP "${run_output}" architecture)
execute_process(COMMAND du -sk --exclude=DEBIAN ${root} OUTPUT_VARIABLE size)
string(REGEX MATCH "^[0-9]+" size "${size}")

file(WRITE ${root}/DEBIAN/control
     "Package: ${package}\n"
     "Version: ${VERSION}\n"
     "Architecture: ${architecture}\n"
     "Maintainer: linkprobe developers <linkprobe@users.noreply.example.org>\n"
     "Installed-Size: ${size}\n"
     "Depends: ${depends}\n"
     "Section: net\n"
     "Priority: optional\n"
     "Description: QoS discovery server and relay nodes for linkprobe clients\n"
     " qos-server lists the relay nodes that answer its queries; qos-node answers\n"
     " the clients' queries with its score, quality items and game servers, and\n"
     " stores every report it receives in SQLite, PostgreSQL or JSON lines;\n"
     " qos-load sends bounded loads to either on loopback. With systemd units,\n"
     " commented settings files in /etc/linkprobe and man pages.\n")
string(REPLACE ";" "\n" conffile_lines "${conffiles}")
file(WRITE ${root}/DEBIAN/conffiles "${conffile_lines}\n")

# Installing starts nothing: the units are made known to systemd, and the
# operator enables them once the settings are right. A removal stops what
# runs; a purge forgets the units' enabling as well.
string(REPLACE ";" " " unit_words "${units}")
file(WRITE ${root}/DEBIAN/postinst
     "#!/bin/sh\nset -e\n"
     "if [ \"$1\" = configure ] && [ -d /run/systemd/system ]; then\n"
     "  systemctl --system daemon-reload >/dev/null || true\nfi\n")
file(WRITE ${root}/DEBIAN/prerm
     "#!/bin/sh\nset -e\n"
     "if [ \"$1\" = remove ] && [ -d /run/systemd/system ]; then\n"
     "  deb-systemd-invoke stop ${unit_words} >/dev/null || true\nfi\n")
set(wants "")
foreach(unit IN LISTS units)
  string(APPEND wants " /etc/systemd/system/multi-user.target.wants/${unit}")
endforeach()
file(WRITE ${root}/DEBIAN/postrm
     "#!/bin/sh\nset -e\n"
     "if [ \"$1\" = purge ]; then\n  rm -f${wants}\nfi\n"
     "if [ -d /run/systemd/system ]; then\n"
     "  systemctl --system daemon-reload >/dev/null || true\nfi\n")
foreach(script postinst prerm postrm)
  file(CHMOD ${root}/DEBIAN/${script} PERMISSIONS ${rwx_rx_rx})
endforeach()

# md5sums of everything but the conffiles.
file(GLOB_RECURSE shipped RELATIVE ${root} ${root}/usr/* ${root}/lib/*)
list(SORT shipped)
set(sums "")
foreach(file IN LISTS shipped)
  file(MD5 ${root}/${file} sum)
  string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE ${root}/DEBIAN/md5sums "${sums}")
file(CHMOD ${root}/DEBIAN/control ${root}/DEBIAN/conffiles ${root}/DEBIAN/md5sums
     PERMISSIONS ${rw_r_r})

set(name ${package}_${VERSION}_${architecture}.deb)
file(MAKE_DIRECTORY ${OUT})
run(dpkg-deb --root-owner-group -Zxz --build ${root} ${OUT}/${name})
file(WRITE ${OUT}/service-deb-name "${name}")
message(STATUS "built ${OUT}/${name}")
