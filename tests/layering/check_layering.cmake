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
#
# A layer with a host door (LINKPROBE_HOST_DOOR_<layer>) keeps it to itself:
# no other folder here includes those headers, which only programs around the
# module use.
#
# The OS layer is also the only place that knows the platform: outside
# src/os, no `#if` may test a platform macro, and no `#include <...>` may name
# anything but a header of the C or C++ standard library. (The public headers
# under include/ spell calling conventions per platform and are not held to
# this.)
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE OR NOT DEFINED RULES)
  message(FATAL_ERROR "usage: cmake -DSOURCE=<tree> -DRULES=<rules file> -P check_layering.cmake")
endif()
include(${RULES})

set(known ${LINKPROBE_LAYERS} ${LINKPROBE_INTERFACES})

# Macros that name a platform (compilers and byte order are no platform).
set(platform_macros
  _WIN32 _WIN64 WIN32 _WINDOWS __WIN32__ __MINGW32__ __MINGW64__ __CYGWIN__
  __linux__ __linux linux __gnu_linux__ __unix__ __unix unix _POSIX_VERSION
  __APPLE__ __MACH__ __FreeBSD__ __NetBSD__ __OpenBSD__ __ANDROID__)
# The C and C++17 standard library headers.
set(standard_headers
  assert.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h locale.h
  math.h setjmp.h signal.h stdalign.h stdarg.h stdbool.h stddef.h stdint.h
  stdio.h stdlib.h string.h tgmath.h time.h uchar.h wchar.h wctype.h
  algorithm any array atomic bitset cassert cctype cerrno cfenv cfloat charconv
  chrono cinttypes climits clocale cmath codecvt complex condition_variable
  csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar
  cwchar cwctype deque exception execution filesystem forward_list fstream
  functional future initializer_list iomanip ios iosfwd iostream istream
  iterator limits list locale map memory memory_resource mutex new numeric
  optional ostream queue random ratio regex scoped_allocator set shared_mutex
  sstream stack stdexcept streambuf string string_view system_error thread
  tuple type_traits typeindex typeinfo unordered_map unordered_set utility
  valarray variant vector)
set(faults "")
set(checked 0)

# Outside the OS layer: platform conditionals and system headers.
function(check_platform file)
  file(STRINGS ${SOURCE}/${file} lines
       REGEX "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif|include[ \t]*<)")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>")
      set(header "${CMAKE_MATCH_1}")
      if(NOT header IN_LIST standard_headers)
        list(APPEND faults "${file}: #include <${header}>: a system header outside the OS layer")
      endif()
      continue()
    endif()
    foreach(macro IN LISTS platform_macros)
      if(line MATCHES "(^|[^A-Za-z0-9_])${macro}([^A-Za-z0-9_]|$)")
        list(APPEND faults "${file}: tests ${macro}: a platform conditional outside the OS layer")
      endif()
    endforeach()
  endforeach()
  set(faults ${faults} PARENT_SCOPE)
endfunction()

# The C and C++ files under a folder, relative to SOURCE, sorted.
function(source_files folder out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE} ${folder}/*)
  list(FILTER files INCLUDE REGEX "\\.(h|hpp|c|cc|cpp|inc)$")
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The headers a file names in its `#include "..."` lines.
function(quoted_includes file out)
  file(STRINGS ${SOURCE}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(headers "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    list(APPEND headers "${header}")
  endforeach()
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

function(check_folder layer folder)
  source_files(${folder} files)
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    if(NOT layer STREQUAL "os" AND layer IN_LIST LINKPROBE_LAYERS)
      check_platform(${file})
    endif()
    quoted_includes(${file} headers)
    foreach(header IN LISTS headers)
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
        string(REGEX REPLACE "^[^/]*/" "" name "${header}")
        if(NOT target IN_LIST known)
          set(reason "'${target}' is no layer")
        elseif(NOT target IN_LIST LINKPROBE_USES_${layer})
          set(reason "${layer} may not use ${target}")
        elseif(name IN_LIST LINKPROBE_HOST_DOOR_${target})
          set(reason "the host door of ${target}, which the module does not link")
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

# The service's parts: their includes against the service table.
function(check_service_part part)
  source_files(${SOURCE}/service/${part} files)
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    quoted_includes(${file} headers)
    foreach(header IN LISTS headers)
      set(reason "")
      if(header MATCHES "(^|/)\\.\\.?/")
        set(reason "a path that climbs out of the service's folders")
      elseif(NOT header MATCHES "/")
        if(NOT header IN_LIST LINKPROBE_SERVICE_TOOL_HEADERS)
          set(reason "a header without its folder")
        endif()
      else()
        string(REGEX REPLACE "/.*$" "" target "${header}")
        if(NOT target STREQUAL part AND NOT target IN_LIST LINKPROBE_SERVICE_USES_${part})
          set(reason "${part} may not use ${target}")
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

if(IS_DIRECTORY ${SOURCE}/service)
  foreach(part IN LISTS LINKPROBE_SERVICE_PARTS)
    if(IS_DIRECTORY ${SOURCE}/service/${part})
      check_service_part(${part})
    endif()
  endforeach()
  file(GLOB parts LIST_DIRECTORIES true RELATIVE ${SOURCE}/service ${SOURCE}/service/*)
  foreach(part IN LISTS parts)
    if(IS_DIRECTORY ${SOURCE}/service/${part} AND NOT part IN_LIST LINKPROBE_SERVICE_PARTS)
      list(APPEND faults "service/${part}: a folder that is no part of the service's table")
    endif()
  endforeach()
endif()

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
  message(FATAL_ERROR "layering: ${fault_count} fault(s), listed above")
endif()
message(STATUS "layering: ${checked} files, every include allowed")
