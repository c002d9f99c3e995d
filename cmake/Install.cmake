# What `cmake --install` puts in place: the module, the framework stand-in,
# the public headers and the tools. Included once every folder has been read
# (the targets live in several folders), from src/component.
include(GNUInstallDirs)

# Windows: the DLLs beside the programs. Linux: the shared libraries in lib,
# where linkprobe-host also looks for them (../lib beside its own folder).
install(TARGETS linkprobe Morfab
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/varno ${PROJECT_SOURCE_DIR}/include/linkprobe
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/framework/include/morfab
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

foreach(tool IN ITEMS linkprobe-host qos-sim xqos-probe qos-codec)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
