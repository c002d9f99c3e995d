# The checks of a demo script: check(<condition words> MESSAGE <text>)
# reports the message when the condition does not hold, and
# finish_checks() fails the script when any check did not hold. Functions,
# not macros: a macro's arguments are read again as code, so a regular
# expression's \[ would be taken for an escape sequence.
set(failures 0)
function(check)
  cmake_parse_arguments(PARSE_ARGV 0 check "" "MESSAGE" "")
  if(NOT (${check_UNPARSED_ARGUMENTS}))
    message(SEND_ERROR "${check_MESSAGE}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()
function(finish_checks)
  if(failures GREATER 0)
    message(FATAL_ERROR "${failures} check(s) failed")
  endif()
endfunction()
