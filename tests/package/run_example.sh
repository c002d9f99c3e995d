#!/usr/bin/env bash
# Builds examples/minimal-host against the installed package with the
# README's own command lines, run as a user runs them from the project root,
# and runs it against qos-sim (a QoS server with one relay node on loopback):
# first without a Service.ini (it must say that nothing will be sent), then
# with examples/Service.ini (the port made qos-sim's) and examples/Varno.ini
# beside it: both reports it asks for must reach the node with the data it
# set and the sample's settings, and the trace the sample switches on must
# name both.
#   run_example.sh WORK SOURCE PREFIX OPTIONS [RUNNER]
# SOURCE: the project's source tree (its README.md and examples/). The
# project root the commands run in is WORK/root, with examples/ from SOURCE
# and the install prefix as out/linux or out/win32. OPTIONS: configure
# options this build adds (its compiler flags), separated by '|'. RUNNER:
# wine for the Windows build.
set -euo pipefail
work=$1 source=$2 prefix=$3 options=$4 runner=${5:-}
IFS='|' read -r -a added <<<"$options"
exe="" sim_options=() platform=linux
if [ -n "$runner" ]; then
  # Wine binds a socket meant for 127.0.0.N to every address and sends from
  # 127.0.0.1: there the node shares the server's address under another text.
  exe=".exe" sim_options=(--alias-nodes) platform=win32
fi

fail() {
  echo "run_example: $1" >&2
  for file in "${@:2}"; do [ -f "$file" ] && { echo "--- $file" >&2; cat "$file" >&2; }; done
  exit 1
}

rm -rf "$work"
root="$work/root"
mkdir -p "$root/out"
ln -s "$source/examples" "$root/examples"
ln -s "$prefix" "$root/out/$platform"

# The README's two lines for this platform: the configure line that names
# out/<platform>, and the build line after it.
configure_line="" build_line=""
while IFS= read -r line; do
  if [ -z "$configure_line" ]; then
    case "$line" in
      "    cmake -S examples/minimal-host "*"out/$platform"*) configure_line=${line#    } ;;
    esac
  elif [ -z "$build_line" ]; then
    case "$line" in "    cmake --build "*) build_line=${line#    } ;; esac
  fi
done <"$source/README.md"
[ -n "$configure_line" ] && [ -n "$build_line" ] ||
  fail "README.md has no configure and build lines for examples/minimal-host on $platform"
echo "run_example: from README.md: $configure_line && $build_line" >"$work/build.log"
# The build folder the README's line names.
build_dir=$(sed -n 's/.* -B \([^ ]*\).*/\1/p' <<<"$configure_line")
[ -n "$build_dir" ] || fail "the README's configure line names no build folder: $configure_line"
(cd "$root" && eval "$configure_line" '"${added[@]}"') >>"$work/build.log" 2>&1 ||
  fail "configuring the example with the README's line failed" "$work/build.log"
(cd "$root" && eval "$build_line") >>"$work/build.log" 2>&1 ||
  fail "building the example with the README's line failed" "$work/build.log"
bin="$root/$build_dir"
for file in "minimal-host$exe"; do [ -f "$bin/$file" ] || fail "the build made no $file"; done

sim_pid=""
stop_sim() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_sim EXIT
$runner "$prefix/bin/qos-sim$exe" "${sim_options[@]}" --node "address=127.0.0.2,score=60,group=1" \
  --exit-after-reports 2 --time-limit 40 >"$work/qos-sim.jsonl" 2>"$work/qos-sim.err" &
sim_pid=$!
port=""
for _ in $(seq 1 300); do
  port=$(grep '"event":"ready"' "$work/qos-sim.jsonl" 2>/dev/null | grep -o '"server":{[^}]*}' |
    grep -o '"port":[0-9]*' | sed 's/.*://' || true)
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || fail "qos-sim did not start" "$work/qos-sim.err"

# No Service.ini yet: the program says in one line that nothing will be sent.
rm -rf "$bin/config" "$bin/Varno.ini" "$bin/linkprobe.log"
status=0
(cd "$bin" && $runner "./minimal-host$exe" 0) >"$work/bare.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "minimal-host without a Service.ini exited with $status" "$work/bare.log"
[ "$(grep -c "^minimal-host: no .*Service.ini, so no QoS server: nothing will be sent" "$work/bare.log")" -eq 1 ] ||
  fail "minimal-host without a Service.ini did not say that nothing will be sent" "$work/bare.log"

# The samples; no registry root, so the component's root directory is the
# program's folder.
mkdir -p "$bin/config"
sed "s/^port=.*/port=$port/" "$source/examples/Service.ini" >"$bin/config/Service.ini"
cp "$source/examples/Varno.ini" "$bin/Varno.ini"

status=0
(cd "$bin" && $runner "./minimal-host$exe" 4) >"$work/host.log" 2>&1 || status=$?
for _ in $(seq 1 100); do
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
stop_sim
[ "$status" -eq 0 ] || fail "minimal-host exited with $status" "$work/host.log"
grep -q "2 reports asked for, released" "$work/host.log" || fail "minimal-host did not finish" "$work/host.log"
! grep -q "nothing will be sent" "$work/host.log" || fail "minimal-host found no Service.ini" "$work/host.log"
[ "$(grep -c "\[LinkProbe\]_OnStartReport node=" "$bin/linkprobe.log" 2>/dev/null)" -eq 2 ] ||
  fail "the trace examples/Varno.ini switches on does not name both reports" "$bin/linkprobe.log"

# The node's two reports, in order: the data as set, index 1 from [Service] id.
mapfile -t reports < <(grep '"event":"received"' "$work/qos-sim.jsonl" | grep '"at":"node"' |
  grep '"Cmd":5' || true)
[ "${#reports[@]}" -eq 2 ] || fail "the node received ${#reports[@]} reports, not 2" "$work/qos-sim.jsonl" "$work/host.log"
for i in 0 1; do
  first=$([ "$i" -eq 0 ] && echo 250 || echo 90)
  for want in '"BusinessID":115' '"QosID":3' '"AppendDescFlag":2' "\"IntList\":\\[$first,9,3\\]" \
    '"StrList":\["minimal-host","arena"\]'; do
    grep -q "$want" <<<"${reports[$i]}" || fail "report $((i + 1)) lacks $want: ${reports[$i]}"
  done
done
echo "run_example: minimal-host's 2 reports arrived at the node"
