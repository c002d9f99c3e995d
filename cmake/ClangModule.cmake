# The shipped Windows module built by clang and lld (LINKPROBE_CLANG_MODULE):
# lld writes a PDB, the symbol file the crash tools of Windows read, which the
# GCC cross build cannot. The module's sources are built in a nested build of
# this project with cmake/i686-w64-mingw32-clang.cmake, and linkprobe.dll and
# linkprobe.pdb land in this build's bin/, where every test that loads the
# module finds the shipped one. The layers' static libraries, the tools and
# the test programs stay with GCC: lld cannot link GCC's DWARF exception
# tables for i686, which they use; the module uses no exceptions.
#
# Here `linkprobe` is a target that runs the nested build, so
# `cmake --build --target linkprobe` and dependencies on it work as in the
# other builds, and `linkprobe::module` is an imported target standing for
# the file ($<TARGET_FILE:linkprobe::module>, its symbol file), as the alias
# of the same name is in the other builds.
include(ExternalProject)

find_program(LINKPROBE_CLANG clang REQUIRED)
find_program(LINKPROBE_LLD lld-link REQUIRED)

set(lp_clang_build ${CMAKE_BINARY_DIR}/module-clang)
set(lp_module_file ${CMAKE_BINARY_DIR}/bin/linkprobe.dll)
set(lp_module_symbols ${CMAKE_BINARY_DIR}/bin/linkprobe.pdb)

ExternalProject_Add(linkprobe_clang
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${lp_clang_build}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32-clang.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DLINKPROBE_BUILD_TESTS=OFF
    -DLINKPROBE_BUILD_TOOLS=OFF
    -DLINKPROBE_DEFAULT_SERVER=${LINKPROBE_DEFAULT_SERVER}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target linkprobe
  # The nested build decides itself what is out of date.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different
    <BINARY_DIR>/bin/linkprobe.dll <BINARY_DIR>/bin/linkprobe.pdb ${CMAKE_BINARY_DIR}/bin
  BUILD_BYPRODUCTS ${lp_module_file} ${lp_module_symbols}
  USES_TERMINAL_BUILD ON)

add_custom_target(linkprobe)
add_dependencies(linkprobe linkprobe_clang)
add_library(linkprobe::module SHARED IMPORTED GLOBAL)
set_target_properties(linkprobe::module PROPERTIES
  IMPORTED_LOCATION ${lp_module_file}
  IMPORTED_IMPLIB ${lp_clang_build}/lib/liblinkprobe.dll.a
  LINKPROBE_SYMBOL_FILE ${lp_module_symbols})
add_dependencies(linkprobe::module linkprobe_clang)
