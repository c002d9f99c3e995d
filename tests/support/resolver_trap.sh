#!/bin/sh
# Runs a command where the name resolver never answers: in a network and
# mount namespace of its own (gone when the command ends, so nothing is left
# behind), with the loopback device up and /etc/resolv.conf replaced by one
# that names 127.0.0.1 with a 2 s timeout and a single attempt. A swallower
# bound to 127.0.0.1:53 reads every query, answers none, and writes one
# byte per query to the file LINKPROBE_RESOLVER_TRAP_LOG names, so a test
# sees when the resolver has asked. LINKPROBE_RESOLVER_TRAP names a host
# that is in no hosts file.
#
# The swallower is a process of this script rather than a socket of the
# test: under wine every socket lives in the wineserver, which runs outside
# the namespace, while the resolver runs inside the test's own process.
#
# Usage: resolver_trap.sh COMMAND [ARGUMENT...]
# Exits with the command's status, or 77 (skipped) with a line saying why
# when this machine does not let it make the namespaces.
set -u
if [ "$#" -eq 0 ]; then
  echo "usage: resolver_trap.sh COMMAND [ARGUMENT...]" >&2
  exit 2
fi
folder=$(mktemp -d) || exit 1
trap 'rm -rf "$folder"' EXIT
printf 'nameserver 127.0.0.1\noptions timeout:2 attempts:1\n' >"$folder/resolv.conf"
if ! unshare --net --mount true 2>"$folder/why"; then
  echo "skipped: cannot make a network namespace here: $(head -n1 "$folder/why")"
  exit 77
fi
for tool in ip python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: the resolver trap needs $tool (scripts/setup installs it)"
    exit 77
  fi
done
export LINKPROBE_RESOLVER_TRAP=never.trap.test
export LINKPROBE_RESOLVER_TRAP_LOG="$folder/queries"
: >"$LINKPROBE_RESOLVER_TRAP_LOG"
unshare --net --mount sh -c '
  set -e
  ip link set lo up
  mount --bind "$0" /etc/resolv.conf
  python3 -c "
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((\"127.0.0.1\", 53))
open(sys.argv[1] + \".ready\", \"w\").close()
while True:
    s.recv(4096)
    with open(sys.argv[1], \"a\") as log:
        log.write(\"q\")
" "$LINKPROBE_RESOLVER_TRAP_LOG" &
  swallower=$!
  tries=0
  while [ ! -e "$LINKPROBE_RESOLVER_TRAP_LOG.ready" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 500 ] || ! kill -0 "$swallower" 2>/dev/null; then
      echo "resolver_trap: the swallower did not start" >&2
      exit 1
    fi
    sleep 0.01
  done
  set +e
  "$@"
  status=$?
  kill "$swallower"
  wait "$swallower" 2>/dev/null
  exit "$status"
' "$folder/resolv.conf" "$@"
