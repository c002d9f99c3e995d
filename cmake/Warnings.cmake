# Warnings are errors in the project's own code; third-party code (GoogleTest,
# generated peers in the benchmarks) is built without these flags.
function(linkprobe_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wcast-align -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2 -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-format-nonliteral)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wno-format-nonliteral -Wno-gnu-zero-variadic-macro-arguments)
  endif()
endfunction()
