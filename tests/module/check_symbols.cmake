# The shipped module's symbol file: an address inside an exported function of
# the (stripped) module resolves, through the symbol file beside it, to that
# function and to a line of its body in the source; without the symbol file
# the module alone gives no source line (an export may still be named from the
# export table).
#   cmake -DMODULE=<file> -DSYMBOLS=<pdb or .debug> -DPLATFORM=windows|linux
#         -DSOURCE=<source file of FUNCTION> -DFUNCTION=<name> -DWORK=<scratch folder>
#         -P check_symbols.cmake
find_program(symbolizer NAMES llvm-symbolizer REQUIRED)
find_program(readobj NAMES llvm-readobj REQUIRED)

function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${ARGN} failed:\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The lines of FUNCTION's definition in SOURCE: from its signature to the
# first line that closes a block at column 0.
file(STRINGS ${SOURCE} source_lines)
set(line_number 0)
set(first 0)
set(last 0)
foreach(line IN LISTS source_lines)
  math(EXPR line_number "${line_number} + 1")
  if(first EQUAL 0 AND line MATCHES "[ *]${FUNCTION}\\(" AND NOT line MATCHES ";$")
    set(first ${line_number})
  elseif(first GREATER 0 AND line MATCHES "^}")
    set(last ${line_number})
    break()
  endif()
endforeach()
if(first EQUAL 0 OR last EQUAL 0)
  message(FATAL_ERROR "no definition of ${FUNCTION} found in ${SOURCE}")
endif()

# The module carries no debug sections of its own: everything is in the
# symbol file.
run(${readobj} --sections ${MODULE})
if(out MATCHES "Name: \\.debug_")
  message(FATAL_ERROR "${MODULE} still carries debug sections")
endif()

# The function's address in the loaded image.
if(PLATFORM STREQUAL "windows")
  find_program(pdbutil NAMES llvm-pdbutil REQUIRED)
  run(${pdbutil} dump -publics ${SYMBOLS})
  if(NOT out MATCHES "`_${FUNCTION}`[^\n]*\n[^\n]*addr = ([0-9]+):([0-9]+)")
    message(FATAL_ERROR "${SYMBOLS} has no public symbol _${FUNCTION}:\n${out}")
  endif()
  math(EXPR section "${CMAKE_MATCH_1}")
  set(offset ${CMAKE_MATCH_2})
  run(${readobj} --file-headers ${MODULE})
  string(REGEX MATCH "ImageBase: (0x[0-9A-Fa-f]+)" base "${out}")
  set(base ${CMAKE_MATCH_1})
  run(${readobj} --sections ${MODULE})
  string(REGEX MATCHALL "Number: [0-9]+\n[^\n]*\n[^\n]*\n  *VirtualAddress: 0x[0-9A-Fa-f]+" sections "${out}")
  set(section_address "")
  foreach(entry IN LISTS sections)
    if(entry MATCHES "^Number: ${section}\n.*VirtualAddress: (0x[0-9A-Fa-f]+)")
      set(section_address ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(section_address STREQUAL "" OR base STREQUAL "")
    message(FATAL_ERROR "section ${section} or the image base not found in ${MODULE}")
  endif()
  math(EXPR address "${base} + ${section_address} + ${offset} + 8" OUTPUT_FORMAT HEXADECIMAL)
else()
  find_program(nm NAMES nm REQUIRED)
  run(${nm} -D --defined-only ${MODULE})
  if(NOT out MATCHES "([0-9a-f]+) T ${FUNCTION}\n")
    message(FATAL_ERROR "${MODULE} exports no function ${FUNCTION}")
  endif()
  math(EXPR address "0x${CMAKE_MATCH_1} + 8" OUTPUT_FORMAT HEXADECIMAL)
endif()

# Resolved from copies in a folder of their own, as a crash pipeline would:
# first with the symbol file beside the module, then without it.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(module_name ${MODULE} NAME)
get_filename_component(symbols_name ${SYMBOLS} NAME)
file(COPY ${MODULE} ${SYMBOLS} DESTINATION ${WORK})

run(${symbolizer} --obj=${WORK}/${module_name} ${address})
# With inlined calls the innermost frame comes first; the function itself is
# the last frame.
string(REGEX MATCHALL "[^\n]+\n[^\n]+" frames "${out}")
list(GET frames -1 outer)
if(NOT outer MATCHES "^${FUNCTION}\n([^\n]*[/\\\\])?([^/\\\\\n]+):([0-9]+):[0-9]+$")
  message(FATAL_ERROR "${address} in ${module_name} did not resolve to ${FUNCTION}:\n${out}")
endif()
get_filename_component(source_name ${SOURCE} NAME)
set(resolved_line ${CMAKE_MATCH_3})
if(NOT CMAKE_MATCH_2 STREQUAL source_name OR resolved_line LESS first OR resolved_line GREATER last)
  message(FATAL_ERROR "${address} resolved to ${CMAKE_MATCH_2}:${resolved_line}, not to a line "
                      "of ${FUNCTION} in ${source_name} (${first}-${last}):\n${out}")
endif()

file(REMOVE ${WORK}/${symbols_name})
run(${symbolizer} --obj=${WORK}/${module_name} ${address})
if(out MATCHES "${source_name}")
  message(FATAL_ERROR "${module_name} gives a source line for ${address} without its symbol file:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "${address} in ${module_name}: ${FUNCTION}, ${source_name}:${resolved_line}")
