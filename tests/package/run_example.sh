#!/usr/bin/env bash
# Builds examples/minimal-host against the installed package, the way a
# game's project would, and runs it against qos-sim (a QoS server with one
# relay node on loopback): both reports it asks for must reach the node with
# the data it set.
#   run_example.sh WORK EXAMPLE PREFIX OPTIONS [RUNNER]
# OPTIONS: the configure options, separated by '|'. RUNNER: wine for the
# Windows build.
set -euo pipefail
work=$1 example=$2 prefix=$3 options=$4 runner=${5:-}
IFS='|' read -r -a configure <<<"$options"
exe="" sim_options=()
if [ -n "$runner" ]; then
  # Wine binds a socket meant for 127.0.0.N to every address and sends from
  # 127.0.0.1: there the node shares the server's address under another text.
  exe=".exe" sim_options=(--alias-nodes)
fi

fail() {
  echo "run_example: $1" >&2
  for file in "${@:2}"; do [ -f "$file" ] && { echo "--- $file" >&2; cat "$file" >&2; }; done
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
cmake -S "$example" -B "$work/build" "${configure[@]}" >"$work/build.log" 2>&1 ||
  fail "configuring the example against $prefix failed" "$work/build.log"
cmake --build "$work/build" >>"$work/build.log" 2>&1 || fail "building the example failed" "$work/build.log"
bin="$work/build"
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

# No Varno.ini and no registry root: the stand-in's defaults, and the
# component's root directory is the program's folder.
mkdir -p "$bin/config"
printf '[XQosCfg]\nid=115\ndns=localhost\nport=%s\ngamesvrip=10.0.0.1\nQosID=3\n[Service]\nid=9\n' \
  "$port" >"$bin/config/Service.ini"

status=0
(cd "$bin" && $runner "./minimal-host$exe" 4) >"$work/host.log" 2>&1 || status=$?
for _ in $(seq 1 100); do
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
stop_sim
[ "$status" -eq 0 ] || fail "minimal-host exited with $status" "$work/host.log"
grep -q "2 reports asked for, released" "$work/host.log" || fail "minimal-host did not finish" "$work/host.log"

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
