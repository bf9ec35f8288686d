#!/usr/bin/env bash
# The demo of scripts/run.sh, without a display, three times:
#   1. scripts/run.sh as a newcomer runs it: both screenshots saved, counters above zero;
#   2. the application killed (SIGKILL) while connected;
#   3. Ctrl+C (SIGINT to the demo's process group) while connected.
# After each: no process of the demo is left, none of its network namespaces, no link,
# file or mount outside them, and the machine's resolver file and sudo rules are as before.
#
#   demo_test.sh SOURCE_DIR BUILD_DIR ARTIFACTS_DIR
set -uo pipefail
src=$1
build=$2
artifacts=$3
start_time=$SECONDS
failures=0

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the demo needs root for its namespaces"
  exit 0
fi

check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# What the demo may change if it leaked, outside its namespaces.
machine_state() {
  ip -o link show | sed 's/^[0-9]*: //; s/ .*//'
  ls -A /run/netns /run/wireguard /run/tarvexvpn /run/tarvexvpn-demo /etc/sudoers.d 2>&1
  # What the demo's programs make in /tmp: the service's CA folder, Xvfb's display :0.
  ls -A /tmp | grep -E '^(tarvexvpn-testca-|\.X0-lock$)' || true
  ls -A /tmp/.X11-unix 2>/dev/null | grep -x X0 || true
  sha256sum /etc/resolv.conf 2>&1
  grep -E ' (/run|/tmp|/etc/resolv.conf|/etc/sudoers.d)( |/)| nsfs ' /proc/self/mountinfo | cut -d' ' -f5,9 || true
}

# The processes below a process: the demo's own (it starts nothing outside its tree).
descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
command_of() { { tr '\0' ' ' <"/proc/$1/cmdline"; } 2>/dev/null; }
record_namespaces() { # appends the namespaces of ROOT's descendants to FILE
  local p
  for p in $(descendants "$1"); do
    readlink "/proc/$p/ns/mnt" "/proc/$p/ns/net" 2>/dev/null
  done | sort -u >>"$2"
  return 0
}
# Any process still in one of the namespaces listed in FILE, other than the machine's own.
namespaces_in_use() {
  local p
  readlink /proc/self/ns/mnt /proc/self/ns/net | grep -vxF -f - "$1" >"$1.demo" || true
  for p in /proc/[0-9]*; do
    readlink "$p/ns/mnt" "$p/ns/net" 2>/dev/null
  done | sort -u | grep -qxF -f "$1.demo"
}
no_namespace_in_use() { ! namespaces_in_use "$1"; }

work=$(mktemp -d /tmp/tarvexvpn-demo-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
before=$(machine_state)

left_nothing() { # label
  local label=$1
  check "$label: the demo's own namespaces were seen while it ran" \
    bash -c "readlink /proc/self/ns/mnt /proc/self/ns/net | grep -qvxF -f - '$work/namespaces'"
  check "$label: no process in the demo's mount or network namespaces" no_namespace_in_use "$work/namespaces"
  local after
  after=$(machine_state)
  if [ "$after" != "$before" ]; then
    echo "machine before and after ($label):"
    diff <(echo "$before") <(echo "$after")
  fi
  check "$label: links, /run, /tmp, mounts, resolver file and sudo rules as before" test "$after" = "$before"
  : >"$work/namespaces"
}

# Waits for the tunnel's link in the demo's client namespace (where its service runs),
# recording the demo's namespaces.
wait_connected() { # the demo's top process
  local p
  for _ in $(seq 1 900); do
    record_namespaces "$1" "$work/namespaces"
    for p in $(descendants "$1"); do
      [[ $(command_of "$p") == *bin/demo_service* ]] || continue
      nsenter -t "$p" -n ip link show tarvex0 >/dev/null 2>&1 && return 0
    done
    sleep 0.2
  done
  return 1
}

# ---- 1. the newcomer's run --------------------------------------------------------------
rm -f "$artifacts/demo-signed-in.png" "$artifacts/demo-connected.png"
: >"$work/namespaces"
env -u DISPLAY -u WAYLAND_DISPLAY TARVEX_DEMO_BUILD="$build" "$src/scripts/run.sh" >"$work/run.out" 2>&1 &
run=$!
while kill -0 "$run" 2>/dev/null; do record_namespaces "$run" "$work/namespaces"; sleep 0.2; done
wait "$run"
status=$?
cat "$work/run.out"
check "run.sh ends with status 0" test $status -eq 0
for shot in demo-signed-in.png demo-connected.png; do
  check "$shot saved" bash -c "file '$artifacts/$shot' | grep -q 'PNG image data, 900 x 580'"
done
counters=$(sed -n 's/.*received \([0-9]*\) bytes, sent \([0-9]*\) bytes.*/\1 \2/p' "$work/run.out")
check "the tunnel carried traffic both ways (received, sent: ${counters:-none})" \
  bash -c "set -- $counters; [ \"\${1:-0}\" -gt 0 ] && [ \"\${2:-0}\" -gt 0 ]"
left_nothing "normal run"

# ---- 2 and 3. the application killed, Ctrl+C --------------------------------------------
interrupted_run() { # label, what to do once connected
  local label=$1 action=$2
  # As from a terminal: a background job of a script starts with SIGINT ignored.
  setsid env --default-signal=INT,QUIT -u DISPLAY -u WAYLAND_DISPLAY DEMO_CONNECTED_SECONDS=120 DEMO_LOG="$work/demo.log" "$src/scripts/demo.sh" "$build" "$work" \
    >"$work/demo.out" 2>&1 &
  local demo=$!
  check "$label: the demo connected" wait_connected "$demo"
  record_namespaces "$demo" "$work/namespaces"
  case $action in
    kill-app)
      local p
      for p in $(descendants "$demo"); do
        [[ $(command_of "$p") == "/run/tarvexvpn-demo/bin/tarvexvpn "* ]] && kill -KILL "$p"
      done
      ;;
    interrupt) kill -INT -- "-$demo" ;;
  esac
  local status=0 waited=0
  # Well within the 120 s it would stay connected.
  while kill -0 "$demo" 2>/dev/null && [ $waited -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
  wait "$demo" || status=$?
  cat "$work/demo.out"
  check "$label: the demo ended and said it did not finish (status $status)" test "$status" -ne 0
  left_nothing "$label"
}
interrupted_run "application killed" kill-app
interrupted_run "Ctrl+C" interrupt

echo "demo test: $failures failure(s) in $((SECONDS - start_time)) s"
[ $failures -eq 0 ]
