#!/usr/bin/env bash
# The service's Debian package as an operator meets it: built from this build
# tree, lintian finds no error in it; `dpkg -i` installs it and starts
# nothing; every installed program answers --version, qos-server takes its
# installed conffile with --check-config and qos-node its own (whose only
# fault on a machine without systemd is the state folder the unit's
# StateDirectory= makes; a copy storing into the test's folder passes
# whole); the man pages are where man finds them; `dpkg -r` keeps the
# conffiles, and `dpkg -P` leaves nothing of the package behind.
#
# Installs into this machine's /usr, /lib and /etc, so it runs only as root
# and skips (77) where the package is installed already: it does not replace
# an operator's. Written for the shell, so every step sees the machine's
# files as dpkg leaves them.
#
#   service_package.sh CMAKE BUILD_TREE VERSION
set -uo pipefail
cmake=$1 build=$2 version=$3
package=linkprobe-service

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in dpkg dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup installs it)"
done
installed() { dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q ' installed$'; }
installed && skip "$package is installed on this machine already; the test does not replace it"

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

work=$(mktemp -d /tmp/lp-service-package-XXXXXX)
cleanup() {
  dpkg-query -W "$package" >/dev/null 2>&1 && dpkg --purge "$package" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

"$cmake" --build "$build" --target service-deb >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; echo "FAILED: building the package"; exit 1; }
deb="$build/$(cat "$build/service-deb-name")"
errors=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep '^E:')
[ -z "$errors" ] || fail "lintian's errors: $errors"

# The package's files (not its folders), as absolute paths.
mapfile -t files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort)
has() { printf '%s\n' "${files[@]}" | grep -qx "$1"; }
for wanted in /usr/bin/qos-node /usr/bin/qos-server /usr/bin/qos-load \
  /etc/linkprobe/qos-node.ini /etc/linkprobe/qos-server.ini \
  /lib/systemd/system/qos-node.service /lib/systemd/system/qos-server.service \
  /usr/share/man/man8/qos-node.8.gz /usr/share/man/man5/qos-node.ini.5.gz \
  /usr/share/man/man8/qos-server.8.gz /usr/share/man/man5/qos-server.ini.5.gz \
  /usr/share/man/man1/qos-load.1.gz "/usr/share/doc/$package/copyright"; do
  has "$wanted" || fail "the package does not hold $wanted"
done

dpkg --install "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; echo "FAILED: dpkg -i"; exit 1; }
for path in "${files[@]}"; do [ -e "$path" ] || fail "not installed: $path"; done
mode=$(stat -c %a /etc/linkprobe/qos-node.pgpass)
[ "$mode" = 600 ] || fail "the password file is $mode, not root's alone (600)"
for program in $(printf '%s\n' "${files[@]}" | grep '^/usr/bin/'); do
  name=$(basename "$program")
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/exe" 2>/dev/null)" != "$program" ] || fail "something started from $program (${pid#/proc/})"
  done
  out=$("$program" --version 2>&1) || fail "$name --version exited with $?"
  [ "$out" = "$name $version" ] || fail "$name --version said '$out', not '$name $version'"
done

out=$(/usr/bin/qos-server --config /etc/linkprobe/qos-server.ini --check-config 2>&1) ||
  fail "qos-server --check-config of the installed settings: $out"
out=$(/usr/bin/qos-node --config /etc/linkprobe/qos-node.ini --check-config 2>&1)
code=$?
if [ $code -ne 0 ] && ! { [ $code -eq 4 ] && [[ $out == *"[store] path: "*"/var/lib/qos-node"* ]]; }; then
  fail "qos-node --check-config of the installed settings ($code): $out"
fi
sed "s|/var/lib/qos-node/|$work/|" /etc/linkprobe/qos-node.ini >"$work/qos-node.ini"
out=$(/usr/bin/qos-node --config "$work/qos-node.ini" --check-config 2>&1) ||
  fail "qos-node --check-config of the installed settings storing in $work: $out"
if command -v man >/dev/null; then
  found=$(man -w 5 qos-node.ini 2>&1)
  [ "$found" = /usr/share/man/man5/qos-node.ini.5.gz ] || fail "man finds qos-node.ini(5) at '$found'"
fi

dpkg --remove "$package" >"$work/remove.log" 2>&1 || fail "dpkg -r: $(cat "$work/remove.log")"
for path in "${files[@]}"; do
  case $path in
    /etc/*) [ -e "$path" ] || fail "conffile gone after dpkg -r (it stays until the purge): $path" ;;
    *) [ ! -e "$path" ] || fail "left after dpkg -r: $path" ;;
  esac
done
dpkg --purge "$package" >"$work/purge.log" 2>&1 || fail "dpkg -P: $(cat "$work/purge.log")"
for path in "${files[@]}" /etc/linkprobe "/usr/share/doc/$package" /var/lib/dpkg/info/"$package".*; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "left behind by the purge: $path"
done
! dpkg-query -W "$package" >/dev/null 2>&1 || fail "dpkg still knows the package"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "the package installs, checks and purges cleanly"
