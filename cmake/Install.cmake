# What `cmake --install` puts in place: what a host needs (the module, the
# framework stand-in, the headers, a CMake package that finds them), the
# tools, and the documents. Included by the top CMakeLists.txt once every
# folder has been read (the targets live in several folders).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Windows: the DLLs beside the programs. Linux: the shared libraries in lib,
# where linkprobe-host also looks for them (../lib beside its own folder).
# Their import libraries (lib*.dll.a) stay out: a host loads both at run time,
# and linking both would bind CreateComponent, which both export, to one.
if(WIN32)
  set(lp_library_dir ${CMAKE_INSTALL_BINDIR})
else()
  set(lp_library_dir ${CMAKE_INSTALL_LIBDIR})
endif()
install(TARGETS Morfab
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)
# The module with its symbol file beside it (linkprobe.pdb on Windows,
# liblinkprobe.so.debug on Linux, which the library's debug link names). The
# module may be a file of the nested clang build (cmake/ClangModule.cmake).
get_target_property(lp_module_symbols linkprobe::module LINKPROBE_SYMBOL_FILE)
get_target_property(lp_module_imported linkprobe::module IMPORTED)
if(lp_module_imported)
  install(FILES $<TARGET_FILE:linkprobe::module> ${lp_module_symbols} DESTINATION ${lp_library_dir})
else()
  install(TARGETS linkprobe
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)
  if(lp_module_symbols)
    install(FILES ${lp_module_symbols} DESTINATION ${lp_library_dir})
  endif()
endif()

# The framework's interfaces and component 1389's header, with the generated
# version header. The stand-in's inspection header is for tests and stays out.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/varno ${PROJECT_SOURCE_DIR}/include/linkprobe
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/linkprobe/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/linkprobe)

foreach(tool IN ITEMS linkprobe-host qos-sim xqos-probe qos-codec qos-server qos-node qos-load)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The QoS service's systemd units (they run /usr/bin/qos-*, as a prefix of
# /usr installs them) and its example settings.
if(TARGET qos-node)
  install(FILES ${PROJECT_SOURCE_DIR}/deploy/qos-node.service
                ${PROJECT_SOURCE_DIR}/deploy/qos-server.service
    DESTINATION lib/systemd/system)
  install(FILES ${PROJECT_SOURCE_DIR}/deploy/qos-node.ini ${PROJECT_SOURCE_DIR}/deploy/qos-server.ini
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/deploy/prometheus ${PROJECT_SOURCE_DIR}/deploy/grafana
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# The documents the README names, and the integrator's samples: the
# example host's sources (it builds against this package) with the sample
# Service.ini and Varno.ini beside them.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/docs/wire.md ${PROJECT_SOURCE_DIR}/docs/security.md
              ${PROJECT_SOURCE_DIR}/docs/architecture.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/Service.ini ${PROJECT_SOURCE_DIR}/examples/Varno.ini
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal-host/CMakeLists.txt
              ${PROJECT_SOURCE_DIR}/examples/minimal-host/main.cpp
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/minimal-host)
install(FILES ${PROJECT_SOURCE_DIR}/framework/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME Morfab-README.md)

# The package: find_package(linkprobe CONFIG). The file names of the two
# libraries are known only at generation time, so the configured file passes
# through file(GENERATE) once more.
set(lp_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/linkprobe)
set(lp_package_build ${PROJECT_BINARY_DIR}/package)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/linkprobeConfig.cmake.in
  ${lp_package_build}/linkprobeConfig.cmake.genex
  INSTALL_DESTINATION ${lp_package_dir}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR lp_library_dir)
file(GENERATE OUTPUT ${lp_package_build}/linkprobeConfig.cmake
  INPUT ${lp_package_build}/linkprobeConfig.cmake.genex)
write_basic_package_version_file(${lp_package_build}/linkprobeConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${lp_package_build}/linkprobeConfig.cmake
              ${lp_package_build}/linkprobeConfigVersion.cmake
  DESTINATION ${lp_package_dir})
# The cross toolchain the Windows package was built with, beside its package
# files, so that a host project outside this tree builds with it.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32.cmake DESTINATION ${lp_package_dir})
endif()
