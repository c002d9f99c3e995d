# lp_tool_os: the operating system as the tools use it beyond the module's OS
# layer (Ctrl-C, sleeps, redrawing on a terminal, running a helper program,
# paths and environment variables). Included by tools/common and, when the
# tools are not built, by tests/support, whose paths and environment
# variables are these.
if(WIN32)
  add_library(lp_tool_os STATIC ${CMAKE_CURRENT_LIST_DIR}/tool_os_win32.cpp)
else()
  add_library(lp_tool_os STATIC ${CMAKE_CURRENT_LIST_DIR}/tool_os_posix.cpp)
endif()
target_include_directories(lp_tool_os PUBLIC ${CMAKE_CURRENT_LIST_DIR})
linkprobe_warnings(lp_tool_os)
