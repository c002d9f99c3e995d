# Platform settings shared by every target.
if(WIN32)
  # C99 formats from the mingw runtime, and no min/max macros from windows.h.
  add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # The C and C++ runtimes and winpthread are linked in statically, so every
  # DLL and program of ours needs system DLLs only. The shipped module links
  # no part of the C++ runtime or of winpthread (linkprobe_module_code below):
  # what such a DLL takes per load, it never gives back.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# linkprobe_module(target): a loadable module whose only exports are listed in
# a version script (POSIX) or a .def file (Windows).
function(linkprobe_exports target def_file version_script)
  if(WIN32)
    target_sources(${target} PRIVATE ${def_file})
    set_target_properties(${target} PROPERTIES PREFIX "")
  else()
    target_link_options(${target} PRIVATE -Wl,--version-script=${version_script})
    # Every symbol resolved at link time, except in clang sanitizer builds:
    # clang leaves its sanitizer runtime out of shared libraries (the program
    # that loads them carries it), so their calls into it stay undefined.
    if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND
            "${CMAKE_CXX_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}" MATCHES "-fsanitize="))
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()

# linkprobe_module_code(target): code that goes into the shipped module. No
# exceptions, so the module links none of the C++ library's exception
# machinery (see src/module/module_runtime.cpp), and no run-time type
# information, except in sanitizer builds: their check of dynamic types reads
# the type records of the module's classes.
#
# Debug information always: it costs the shipped module nothing (its symbols
# go to the separate symbol file) and lets a crash in it be read. Its paths
# are those inside the source tree and the build tree, never the folders they
# sit in, so two builds of one commit in different folders are the same bytes.
#
# Each function and object in a section of its own, so the module's link
# keeps only what its exports and load-time hooks reach.
function(linkprobe_module_code target)
  target_compile_options(${target} PRIVATE -fno-exceptions -g -ffunction-sections -fdata-sections
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/)
  if(NOT "${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize=")
    target_compile_options(${target} PRIVATE -fno-rtti)
  endif()
endfunction()
