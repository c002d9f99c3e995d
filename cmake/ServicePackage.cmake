# The service's Debian package (cmake/service_deb.cmake): the target
# service-deb writes linkprobe-service_VERSION_ARCH.deb into the build tree.
# Every service program built goes in, qos-sink as soon as it is a target.
# Included by the top CMakeLists.txt once every folder has been read.
if(NOT TARGET qos-node OR NOT TARGET service-man-pages)
  return()
endif()
set(lp_deb_programs "")
foreach(program IN ITEMS qos-server qos-node qos-sink qos-load)
  if(TARGET ${program})
    list(APPEND lp_deb_programs ${program})
  endif()
endforeach()
string(REPLACE ";" "|" lp_deb_program_words "${lp_deb_programs}")
add_custom_target(service-deb
                  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DBIN=${CMAKE_BINARY_DIR}/bin
                          -DMAN=${CMAKE_BINARY_DIR}/man -DPROGRAMS=${lp_deb_program_words}
                          -DVERSION=${PROJECT_VERSION} -DOUT=${CMAKE_BINARY_DIR}
                          -DWORK=${CMAKE_BINARY_DIR}/service-deb
                          -P ${PROJECT_SOURCE_DIR}/cmake/service_deb.cmake
                  DEPENDS ${lp_deb_programs} service-man-pages
                  COMMENT "Building the linkprobe-service Debian package" VERBATIM)
