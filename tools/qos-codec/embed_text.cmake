# Writes the text file IN as a C++ include OUT defining `const char NAME[]`
# with the file's bytes, so that a program carries a script without reading
# it at run time. Run as: cmake -DIN=... -DOUT=... -DNAME=... -P embed_text.cmake
file(READ "${IN}" text)
string(FIND "${text}" ")EMBED\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's closing sequence")
endif()
get_filename_component(source "${IN}" NAME)
# The text begins on a line of its own, after the generator's tables.
set(body "// Generated from ${source} at build time; edit that file.\nconst char ${NAME}[] = \"\\n\" R\"EMBED(${text})EMBED\";\n")
# Written only when it changed, so that a rebuild does not recompile for
# nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${body}")
