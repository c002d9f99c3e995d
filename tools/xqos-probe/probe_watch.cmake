# xqos-probe watching qos-sim's nodes for several rounds: one steady node, one
# losing 30 % of its queries, one that goes silent after 3 rounds. The
# summary's counts and lost rounds must be what the simulator logged it did;
# the picture must be a real SVG or PNG, the SVG with a mark for each
# answered and each lost round (or, without gnuplot, be said to be missing
# while the JSON lines are still written). A short text run shows
# nodes joining and leaving the list; on Linux, the table is redrawn in place
# on a terminal, and Ctrl-C ends a watch with its summary.
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Under wine a socket bound to 127.0.0.N sends from 127.0.0.1: the nodes share
# the server's address there (see probe_against_sim.cmake).
set(emulator)
set(alias_flag)
if(EMULATOR)
  set(emulator ${EMULATOR})
  set(alias_flag --alias-nodes)
endif()

function(fail what)
  message(FATAL_ERROR "${what}\n${ARGN}")
endfunction()

# Every JSON object line of a file, as a CMake list (no line holds a ';').
function(json_lines file out_var)
  file(STRINGS ${file} all)
  set(lines)
  foreach(line IN LISTS all)
    if(line MATCHES "^{")
      list(APPEND lines "${line}")
    endif()
  endforeach()
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

# --- the watch, as JSON lines and a picture ----------------------------------
set(rounds 6)
execute_process(
  COMMAND ${emulator} ${SIM} ${alias_flag} --seed 1 --exit-after-rounds ${rounds} --time-limit 80
          --node address=127.0.0.2,jitter=2 --node address=127.0.0.3,loss=30
          --node address=127.0.0.4,fail-after=3 --log ${WORK}/sim.jsonl
  COMMAND ${emulator} ${PROBE} --server 127.0.0.1 --port - --count ${rounds} --interval 0 --json
          --plot ${WORK}/watch.svg
  OUTPUT_FILE ${WORK}/probe.jsonl ERROR_VARIABLE err RESULTS_VARIABLE results TIMEOUT 100)
list(GET results 0 sim_result)
list(GET results 1 probe_result)
if(NOT sim_result EQUAL 0)
  fail("qos-sim failed (${results})" "${err}")
endif()

json_lines(${WORK}/probe.jsonl probe_lines)
json_lines(${WORK}/sim.jsonl sim_lines)
set(round_lines 0)
set(summary)
foreach(line IN LISTS probe_lines)
  string(JSON event GET "${line}" event)
  if(event STREQUAL "round")
    math(EXPR round_lines "${round_lines} + 1")
  elseif(event STREQUAL "summary")
    set(summary "${line}")
  endif()
endforeach()
if(NOT round_lines EQUAL rounds OR NOT summary)
  fail("expected ${rounds} round lines and a summary (probe exit ${probe_result})" "${err}")
endif()
string(JSON counted GET "${summary}" rounds)
string(JSON interrupted GET "${summary}" interrupted)
if(NOT counted EQUAL rounds OR NOT interrupted STREQUAL "OFF")
  fail("the summary counts ${counted} rounds, interrupted ${interrupted}" "${summary}")
endif()

# What the simulator did, per node port: the queries it answered and the ones
# it dropped, by the node's query number (= the round: one query a round).
list(GET sim_lines 0 ready)
set(ports)
foreach(i RANGE 2)
  string(JSON port GET "${ready}" nodes ${i} port)
  list(APPEND ports ${port})
  set(sent_${port})
  set(dropped_${port})
endforeach()
foreach(line IN LISTS sim_lines)
  string(JSON event GET "${line}" event)
  if(event STREQUAL "sent" OR event STREQUAL "dropped")
    string(JSON at GET "${line}" at)
    if(at STREQUAL "node")
      string(JSON port GET "${line}" port)
      string(JSON query GET "${line}" query)
      list(APPEND ${event}_${port} ${query})
    endif()
  elseif(event STREQUAL "summary")
    string(JSON at GET "${line}" at)
    string(JSON queries GET "${line}" queries)
    if(at STREQUAL "server" AND NOT queries EQUAL rounds)
      fail("qos-sim answered ${queries} discoveries, not one per round" "${line}")
    endif()
  endif()
endforeach()

string(JSON node_count LENGTH "${summary}" nodes)
if(NOT node_count EQUAL 3)
  fail("expected 3 nodes in the summary" "${summary}")
endif()
math(EXPR last "${node_count} - 1")
set(all_answered 0)
set(all_lost 0)
foreach(i RANGE ${last})
  string(JSON port GET "${summary}" nodes ${i} port)
  string(JSON listed GET "${summary}" nodes ${i} listed)
  string(JSON answered GET "${summary}" nodes ${i} answered)
  string(JSON lost GET "${summary}" nodes ${i} lost)
  string(JSON lost_count LENGTH "${summary}" nodes ${i} lost_rounds)
  set(lost_rounds)
  if(lost_count GREATER 0)
    math(EXPR lost_last "${lost_count} - 1")
    foreach(j RANGE ${lost_last})
      string(JSON round GET "${summary}" nodes ${i} lost_rounds ${j})
      list(APPEND lost_rounds ${round})
    endforeach()
  endif()
  list(LENGTH sent_${port} sim_answered)
  list(LENGTH dropped_${port} sim_dropped)
  if(NOT listed EQUAL rounds OR NOT answered EQUAL sim_answered OR NOT lost EQUAL sim_dropped OR
     NOT "${lost_rounds}" STREQUAL "${dropped_${port}}")
    fail("node :${port}: the probe saw ${answered} answered, lost rounds [${lost_rounds}]; "
         "qos-sim answered ${sim_answered}, dropped queries [${dropped_${port}}]" "${summary}")
  endif()
  set(lost_at_${port} "${lost_rounds}")
  math(EXPR all_answered "${all_answered} + ${answered}")
  math(EXPR all_lost "${all_lost} + ${lost}")
endforeach()
list(GET ports 0 steady)
list(GET ports 1 lossy)
list(GET ports 2 failing)
if(NOT "${lost_at_${steady}}" STREQUAL "" OR NOT "${lost_at_${failing}}" STREQUAL "4;5;6")
  fail("the steady node lost [${lost_at_${steady}}], the failing one [${lost_at_${failing}}]"
       "${summary}")
endif()
# The seed gives the lossy node losses and answers alike, so the match above
# says something about both.
list(LENGTH lost_at_${lossy} lossy_lost)
if(lossy_lost EQUAL 0 OR lossy_lost EQUAL rounds)
  fail("the 30 % node lost [${lost_at_${lossy}}]: the seed no longer shows loss" "${summary}")
endif()

# The JSON lines kept beside the picture are the ones printed.
json_lines(${WORK}/watch.jsonl kept_lines)
if(NOT "${kept_lines}" STREQUAL "${probe_lines}")
  fail("watch.jsonl differs from the JSON lines printed")
endif()

function(expect_svg file)
  file(READ ${file} svg)
  if(NOT svg MATCHES "^<\\?xml[^>]*\\?>[ \t\r\n]*<svg[ \t\r\n]" OR NOT svg MATCHES "</svg>[ \t\r\n]*$")
    fail("${file} is not an SVG document")
  endif()
  foreach(port IN LISTS ports)
    if(NOT svg MATCHES ":${port}<")
      fail("${file} has no legend entry for the node at port ${port}")
    endif()
  endforeach()
  # gnuplot draws each mark as a use of its point symbol: a filled circle
  # (#gpPt6) per answered round and a cross (#gpPt1) per lost one, plus one
  # of each in the legend (one circle per node).
  string(REGEX MATCHALL "xlink:href='#gpPt6'" circles "${svg}")
  string(REGEX MATCHALL "xlink:href='#gpPt1'" crosses "${svg}")
  list(LENGTH circles circle_count)
  list(LENGTH crosses cross_count)
  list(LENGTH ports node_count)
  math(EXPR expected_circles "${all_answered} + ${node_count}")
  math(EXPR expected_crosses "${all_lost} + 1")
  if(NOT circle_count EQUAL expected_circles OR NOT cross_count EQUAL expected_crosses OR
     NOT svg MATCHES ">lost \\(x\\)<")
    fail("${file}: ${circle_count} circles and ${cross_count} crosses, expected "
         "${expected_circles} for ${all_answered} answered rounds and ${expected_crosses} for "
         "${all_lost} lost ones, each with its legend entry")
  endif()
endfunction()

function(expect_png file)
  file(SIZE ${file} size)
  file(READ ${file} head LIMIT 16 HEX)
  math(EXPR tail_at "${size} - 12")
  file(READ ${file} tail OFFSET ${tail_at} HEX)
  # The signature, the IHDR chunk first, the IEND chunk last.
  if(NOT head STREQUAL "89504e470d0a1a0a0000000d49484452" OR NOT tail STREQUAL "0000000049454e44ae426082")
    fail("${file} is not a PNG image (${head} ... ${tail})")
  endif()
endfunction()

if(EMULATOR)
  # No gnuplot for the Windows build: said so, the JSON still written.
  if(NOT probe_result EQUAL 1 OR NOT err MATCHES "gnuplot" OR EXISTS ${WORK}/watch.svg)
    fail("without gnuplot: exit ${probe_result}, expected 1 and a word about gnuplot" "${err}")
  endif()
else()
  if(NOT probe_result EQUAL 0)
    fail("xqos-probe --plot failed (${probe_result})" "${err}")
  endif()
  expect_svg(${WORK}/watch.svg)
  # The same rounds drawn again from the saved lines, as a PNG.
  execute_process(COMMAND ${PROBE} --plot ${WORK}/watch.png --from ${WORK}/watch.jsonl
                  RESULT_VARIABLE drawn ERROR_VARIABLE err TIMEOUT 60)
  if(NOT drawn EQUAL 0)
    fail("xqos-probe --plot watch.png --from failed (${drawn})" "${err}")
  endif()
  expect_png(${WORK}/watch.png)
endif()

# gnuplot missing (named by GNUPLOT, which is not there): one line, exit 1.
execute_process(COMMAND ${CMAKE_COMMAND} -E env GNUPLOT=${WORK}/no-such-gnuplot
                        ${emulator} ${PROBE} --plot ${WORK}/again.svg --from ${WORK}/watch.jsonl
                RESULT_VARIABLE drawn ERROR_VARIABLE err TIMEOUT 60)
if(NOT drawn EQUAL 1 OR NOT err MATCHES "gnuplot" OR NOT err MATCHES "watch\\.jsonl" OR
   EXISTS ${WORK}/again.svg)
  fail("a missing gnuplot: exit ${drawn}" "${err}")
endif()

# --- plain rows: nodes joining and leaving the list --------------------------
execute_process(
  COMMAND ${emulator} ${SIM} ${alias_flag} --exit-after-rounds 3 --time-limit 40
          --node address=127.0.0.2 --node address=127.0.0.3,leave-after=2
          --node address=127.0.0.4,join-after=1 --log ${WORK}/rows-sim.jsonl
  COMMAND ${emulator} ${PROBE} --server 127.0.0.1 --port - --count 3 --interval 0
  OUTPUT_VARIABLE rows ERROR_VARIABLE err RESULTS_VARIABLE results TIMEOUT 60)
if(NOT results STREQUAL "0;0")
  fail("the text watch failed (${results})" "${rows}\n${err}")
endif()
file(STRINGS ${WORK}/rows-sim.jsonl ready LIMIT_COUNT 1)
string(JSON leaving GET "${ready}" nodes 1 port)
string(JSON joining GET "${ready}" nodes 2 port)
set(rows_re
    "round 1: 2 nodes in [0-9.]+ ms\n"
    "  [0-9.]+:[0-9]+  answered  rtt [0-9.]+ ms  score 50  group 1  usable\n"
    "  [0-9.]+:${leaving}  answered [^\n]*\n"
    "round 2: 3 nodes [^\n]*\n(  [^\n]*\n)*"
    "  [0-9.]+:${joining}  answered [^\n]*  \\(appeared\\)\n"
    "round 3: 2 nodes [^\n]*\n(  [^\n]*\n)*"
    "  [0-9.]+:${leaving}  gone from the list\n"
    "summary: 3 rounds\n")
string(CONCAT rows_re ${rows_re})
if(NOT rows MATCHES "${rows_re}")
  fail("the rows do not show the list changing" "${rows}")
endif()
if(NOT rows MATCHES ":${leaving} +2 +2 +0 +0\\.0 [^\n]*gone after round 2\n" OR
   NOT rows MATCHES ":${joining} +2 +2 +0 +0\\.0 [^\n]*appeared in round 2\n")
  fail("the summary table does not say who came and went" "${rows}")
endif()

# --- qos-sim | xqos-probe --port - (Linux): qos-sim ends with the probe -------
# No round count nor time limit of its own within the run's bound: qos-sim
# ends because the probe has finished and closed its end of the pipe.
if(NOT EMULATOR)
  execute_process(
    COMMAND ${SIM} --node address=127.0.0.2 --time-limit 600
    COMMAND ${PROBE} --server 127.0.0.1 --port - --count 1 --interval 0
    OUTPUT_VARIABLE piped ERROR_VARIABLE err RESULTS_VARIABLE results TIMEOUT 60)
  if(NOT results STREQUAL "0;0")
    fail("qos-sim | xqos-probe --port -: exit codes ${results}, expected both to end with 0"
         "${piped}\n${err}")
  endif()
endif()

# --- on a terminal (Linux): the table redrawn in place ------------------------
# Under a pseudo-terminal 80 columns wide the table's rows wrap: each redraw
# must move up by the rows the last drawing took, wrapped ones counted, and a
# terminal too short for the drawing gets it cut above the cursor's line.
# The summary stays on the screen in full.
function(rows_of frame out_var)
  string(REPLACE "\n" ";" lines "${frame}")
  list(POP_BACK lines)  # the cursor's line, after the last line feed
  set(rows 0)
  foreach(line IN LISTS lines)
    string(LENGTH "${line}" length)
    if(length EQUAL 0)
      set(length 1)
    endif()
    math(EXPR rows "${rows} + (${length} + 79) / 80")
  endforeach()
  set(${out_var} ${rows} PARENT_SCOPE)
endfunction()

function(watch_on_terminal height out_var)
  # The probe reads the port from a file: what reaches the terminal's input
  # would be echoed among the drawings.
  execute_process(
    COMMAND bash -c [=[
      "$1" --exit-after-rounds 3 --time-limit 40 --node address=127.0.0.2 \
        --node address=127.0.0.3 --node address=127.0.0.4 > "$3/tty-sim.jsonl" &
      sim=$!
      for _ in $(seq 100); do [ -s "$3/tty-sim.jsonl" ] && break; sleep 0.1; done
      head -n 1 "$3/tty-sim.jsonl" > "$3/tty-ready"
      script -q -e -c "stty rows $4 cols 80; '$2' --server 127.0.0.1 --port - --count 3 \
        --interval 0 < '$3/tty-ready'" "$3/tty-$4.txt" < /dev/null > /dev/null
      status=$?
      wait $sim
      exit $status]=] watch ${SIM} ${PROBE} ${WORK} ${height}
    ERROR_VARIABLE err RESULT_VARIABLE result TIMEOUT 60)
  if(NOT result EQUAL 0)
    fail("the watch on a terminal failed (${result})" "${err}")
  endif()
  file(READ ${WORK}/tty-${height}.txt tty)
  string(REPLACE "\r" "" tty "${tty}")
  # script's own first and last lines
  string(REGEX REPLACE "^Script started[^\n]*\n" "" tty "${tty}")
  string(REGEX REPLACE "\n?Script done[^\n]*\n?$" "" tty "${tty}")
  string(FIND "${tty}" ";" semicolon)
  if(NOT semicolon EQUAL -1)
    fail("unexpected ';' on the terminal" "${tty}")
  endif()
  set(${out_var} "${tty}" PARENT_SCOPE)
endfunction()

if(NOT EMULATOR)
  find_program(script_program script)
  if(NOT script_program)
    fail("script (Debian: bsdutils) is needed to run the watch on a terminal")
  endif()
  string(ASCII 27 esc)
  foreach(height 40 8)
    watch_on_terminal(${height} tty)
    set(rest "${tty}")
    set(moves 0)
    set(cut 0)
    while(rest MATCHES "^(.*)${esc}\\[([0-9]+)F${esc}\\[J(.*)$")
      # The last move in the text first: what precedes it is the earlier drawings.
      set(before "${CMAKE_MATCH_1}")
      set(up "${CMAKE_MATCH_2}")
      set(after "${CMAKE_MATCH_3}")
      if(before MATCHES "^.*${esc}\\[[0-9]+F${esc}\\[J(.*)$")
        set(frame "${CMAKE_MATCH_1}")
      else()
        set(frame "${before}")
      endif()
      rows_of("${frame}" rows)
      math(EXPR room "${height} - 1")
      if(NOT up EQUAL rows OR rows GREATER room)
        fail("${height} rows: moved up ${up} over a drawing of ${rows} rows" "${frame}")
      endif()
      if(frame MATCHES "more lines? not shown: a taller terminal shows them\\)\n$")
        math(EXPR cut "${cut} + 1")
      endif()
      if(moves EQUAL 0)
        set(last "${after}")
      endif()
      math(EXPR moves "${moves} + 1")
      set(rest "${before}")
    endwhile()
    # Rounds 2 and 3 and the summary each drawn over the drawing before.
    set(row "127\\.0\\.0\\.[234]:[0-9]+ +3 +3 +0 [^\n]*\n")
    if(NOT moves EQUAL 3 OR NOT last MATCHES "^summary: 3 rounds\nnode [^\n]*\n${row}${row}${row}$")
      fail("${height} rows: ${moves} redraws, the last drawing" "${last}")
    endif()
    if(height EQUAL 8 AND NOT cut EQUAL 3)
      fail("8 rows: ${cut} of 3 drawings cut to the terminal" "${tty}")
    elseif(height EQUAL 40 AND NOT cut EQUAL 0)
      fail("40 rows: a drawing was cut" "${tty}")
    endif()
  endforeach()
endif()

# --- Ctrl-C (Linux): the watch ends at once, with its summary ----------------
# A silent node keeps every round waiting 3 s for it; Ctrl-C comes during the
# second round, which is cancelled and counts nowhere: the summary holds the
# first round only.
if(NOT EMULATOR)
  execute_process(
    COMMAND bash -c [=[
      "$1" --exit-after-rounds 1000 --time-limit 40 --node address=127.0.0.2 \
        --node address=127.0.0.3,silent > "$3/int-sim.jsonl" &
      sim=$!
      for _ in $(seq 100); do [ -s "$3/int-sim.jsonl" ] && break; sleep 0.1; done
      head -n 1 "$3/int-sim.jsonl" |
        "$2" --server 127.0.0.1 --port - --count 0 --interval 0 --json > "$3/int.jsonl" &
      probe=$!
      for _ in $(seq 100); do grep -q '"round":1' "$3/int.jsonl" && break; sleep 0.1; done
      kill -INT $probe
      wait $probe; status=$?
      kill $sim; wait $sim
      exit $status]=] watch ${SIM} ${PROBE} ${WORK}
    RESULT_VARIABLE interrupted_result TIMEOUT 60)
  json_lines(${WORK}/int.jsonl int_lines)
  list(GET int_lines -1 last_line)
  string(JSON event GET "${last_line}" event)
  string(JSON was_interrupted GET "${last_line}" interrupted)
  string(JSON counted GET "${last_line}" rounds)
  if(NOT interrupted_result EQUAL 0 OR NOT event STREQUAL "summary" OR
     NOT was_interrupted STREQUAL "ON" OR NOT counted EQUAL 1)
    fail("after Ctrl-C: exit ${interrupted_result}, last line" "${last_line}")
  endif()
endif()
message(STATUS "xqos-probe watch against qos-sim: counts, lost rounds and picture as expected")
