# The layering check: reads every `#include "..."` of the layer folders under
# SOURCE/src and of the public interface folders under SOURCE/include, and
# fails naming each include the table in RULES does not allow.
#
#   cmake -DSOURCE=<tree> -DRULES=<LayerRules.cmake> -P check_layering.cmake
#
# An include names its header by folder ("os/os.h"). Allowed: a header of the
# file's own folder, or of a folder its layer may use. Refused: a header of a
# folder the layer may not use, a folder that is no layer, a path that climbs
# out ("../"), and a bare name ("x.h"), which would let a folder's own files
# stand in for a layer's.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE OR NOT DEFINED RULES)
  message(FATAL_ERROR "usage: cmake -DSOURCE=<tree> -DRULES=<rules file> -P check_layering.cmake")
endif()
include(${RULES})

set(known ${LINKPROBE_LAYERS} ${LINKPROBE_INTERFACES})
set(faults "")
set(checked 0)

function(check_folder layer folder)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE} ${folder}/*)
  list(SORT files)
  foreach(file IN LISTS files)
    if(NOT file MATCHES "\\.(h|hpp|c|cc|cpp|inc)$")
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${SOURCE}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      set(reason "")
      if(header MATCHES "(^|/)\\.\\.?/")
        set(reason "a path that climbs out of the layer folders")
      elseif(NOT header MATCHES "/")
        set(reason "a header without its layer folder")
      else()
        string(REGEX REPLACE "/.*$" "" target "${header}")
        if(target STREQUAL layer)
          continue()
        endif()
        if(NOT target IN_LIST known)
          set(reason "'${target}' is no layer")
        elseif(NOT target IN_LIST LINKPROBE_USES_${layer})
          set(reason "${layer} may not use ${target}")
        endif()
      endif()
      if(NOT reason STREQUAL "")
        list(APPEND faults "${file}: #include \"${header}\": ${reason}")
      endif()
    endforeach()
  endforeach()
  set(faults ${faults} PARENT_SCOPE)
  set(checked ${checked} PARENT_SCOPE)
endfunction()

foreach(layer IN LISTS LINKPROBE_LAYERS)
  if(IS_DIRECTORY ${SOURCE}/src/${layer})
    check_folder(${layer} ${SOURCE}/src/${layer})
  endif()
endforeach()
foreach(interface IN LISTS LINKPROBE_INTERFACES)
  if(IS_DIRECTORY ${SOURCE}/include/${interface})
    check_folder(${interface} ${SOURCE}/include/${interface})
  endif()
endforeach()

# A folder under src/ that the table does not know would go unchecked.
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE}/src ${SOURCE}/src/*)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY ${SOURCE}/src/${folder} AND NOT folder IN_LIST LINKPROBE_LAYERS)
    list(APPEND faults "src/${folder}: a folder that is no layer of the table")
  endif()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "layering: no source file found under ${SOURCE}")
endif()
list(LENGTH faults fault_count)
if(fault_count GREATER 0)
  # One fault a line, unindented, so the self-test can read them back.
  foreach(fault IN LISTS faults)
    message(NOTICE "${fault}")
  endforeach()
  message(FATAL_ERROR "layering: ${fault_count} forbidden include(s), listed above")
endif()
message(STATUS "layering: ${checked} files, every include allowed")
