#!/usr/bin/env bash
# The demo that really connects: a WireGuard server and the application, each in a network
# namespace of its own, both inside a mount and PID namespace of this script's own.
#
#   scripts/demo.sh BUILD_DIR [ARTIFACTS_DIR]      (BUILD_DIR: the demo build of scripts/run.sh)
#
#   tarvex-peer    the demo server: wireguard-go on 198.18.0.1:51820, tunnel address
#                  100.64.0.1 with a small web page on port 80 (tests/sim/net.sh builds both)
#   tarvex-client  the demo service on 127.0.0.1, handing out the server's configuration,
#                  the application, and its root helper, which sets up the tunnel there
#
# Nothing outside these namespaces changes: the machine's links, routes, firewall, resolver
# file, /run, /tmp and sudo rules are private copies inside them. With a display the
# application opens on it; without one it runs under Xvfb, driven through WebDriver, and the
# signed-in and the connected dashboard are saved to ARTIFACTS_DIR. On exit (Ctrl+C, quitting
# the application, or its crash) the namespaces and every process and file in them go.
#
# Needs root for the namespaces: run as root, or it re-runs itself through sudo. The
# application runs as the user who started the demo; only its helper runs as root.
# Tool output goes to DEMO_LOG (default ARTIFACTS_DIR/demo.log); a few lines to the terminal.
# Without a display the run stays connected DEMO_CONNECTED_SECONDS (default 0) after the
# screenshot.
set -euo pipefail

work=/run/tarvexvpn-demo     # inside the demo's private /run
email=demo@tarvexvpn.test
wg_port=51820

say() { echo "demo: $*"; }
die() { echo "demo: $*" >&2; exit 1; }

# The value of a variable in the build's CMake cache.
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# ---- inside the namespaces (PID 1 of the demo's PID namespace) --------------------------

# Called on any exit: every process by its process group, then the namespaces (net.sh
# kills what is left in them by process id). The private /run and /tmp, and all the demo's
# files in them, go with the mount namespace when this, its last process, ends.
pgroups=()
cleanup() {
  trap - EXIT INT TERM HUP
  local pg
  for pg in "${pgroups[@]}"; do kill -TERM -- "-$pg" 2>/dev/null || true; done
  for _ in $(seq 1 30); do
    local alive=0
    for pg in "${pgroups[@]}"; do kill -0 -- "-$pg" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && break
    sleep 0.1
  done
  for pg in "${pgroups[@]}"; do kill -KILL -- "-$pg" 2>/dev/null || true; done
  bash "$work/bin/net.sh" down >&5 2>&5 || true
}

# Starts a program in a process group of its own (setsid without a fork: a background job
# of a script is no group leader), remembered for cleanup. Output to the log.
start() {
  setsid "$@" >&5 2>&5 </dev/null &
  pgroups+=($!)
  last_started=$!
}

wait_for() { # seconds, test...
  local limit=$1; shift
  for _ in $(seq 1 $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

service_ca() { sed -n 's/^ *CA file: *\([^ ]*\).*/\1/p' "$work/service.log"; }
service_ready() { [ -n "$(service_ca)" ]; }

inside() {
  local src=$1 build=$2 artifacts=$3 port=$4 helper_dir=$5 ca_file=$6 display=$7 uid=$8 gid=$9
  trap cleanup EXIT
  trap 'exit 130' INT TERM HUP
  # The checkout may lie under /run or /tmp, which the private mounts below hide: keep
  # handles on its folders (read through /proc/self/fd).
  exec 6<"$src" 7<"$artifacts" 8<"$build"

  local resolv xauth=""
  resolv=$(readlink -f /etc/resolv.conf)
  if [ -n "$display" ] && [ -r "${XAUTHORITY:-}" ]; then xauth=$(base64 -w0 "$XAUTHORITY"); fi

  mount -t tmpfs -o mode=0755 tarvexvpn-demo /run
  mkdir -p "$work"/{bin,net,home,runtime,shots}
  if [ -n "$display" ]; then
    # The display's socket stays reachable under the private /tmp.
    mkdir "$work/x11"
    mount --bind /tmp/.X11-unix "$work/x11"
  fi
  mount -t tmpfs -o mode=1777 tarvexvpn-demo /tmp
  if [ -n "$display" ]; then
    mkdir -m 1777 /tmp/.X11-unix
    mount --move "$work/x11" /tmp/.X11-unix
  fi
  if [ -n "$xauth" ]; then
    base64 -d <<<"$xauth" >"$work/xauthority"
    chown "$uid:$gid" "$work/xauthority"
  fi
  chown "$uid:$gid" "$work/home" "$work/runtime" "$work/shots"
  chmod 0700 "$work/runtime"

  # The helper writes the tunnel's resolvers into /etc/resolv.conf: a private one.
  printf '# the demo client namespace\nnameserver 198.18.0.1\n' >"$work/resolv.conf"
  if [[ $resolv == /run/* ]]; then
    mkdir -p "$(dirname "$resolv")"
    cp "$work/resolv.conf" "$resolv"
  else
    mount --bind "$work/resolv.conf" /etc/resolv.conf
  fi
  # The application starts its helper through sudo (no system bus here, so no pkexec): a
  # rule for this one helper, in a private /etc/sudoers.d.
  if [ "$uid" -ne 0 ]; then
    mkdir -m 0755 "$work/sudoers.d"
    echo "#$uid ALL=(root) NOPASSWD: $helper_dir/tarvexvpn-helper" >"$work/sudoers.d/tarvexvpn-demo"
    chmod 0440 "$work/sudoers.d/tarvexvpn-demo"
    mount --bind "$work/sudoers.d" /etc/sudoers.d
  fi

  local b=/proc/self/fd/8
  cp "$b/tarvexvpn" "$b/demo_service" "$b/demo_page" "$b/demo_driver" /proc/self/fd/6/tests/sim/net.sh "$work/bin/"
  mkdir -p "$helper_dir"
  install -m 0755 "$b/tarvexvpn-helper" "$helper_dir/tarvexvpn-helper"

  bash "$work/bin/net.sh" up "$work/net" "$wg_port" >&5 2>&5
  start ip netns exec tarvex-peer "$work/bin/demo_page" 100.64.0.1 80
  cat >"$work/client.conf" <<CONF
[Interface]
PrivateKey = $(cat "$work/net/client.key")
Address = 100.64.0.2/32
DNS = 100.64.0.1

[Peer]
PublicKey = $(cat "$work/net/peer.pub")
Endpoint = 198.18.0.1:$wg_port
AllowedIPs = 0.0.0.0/0
PersistentKeepalive = 25
CONF

  local password
  password=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
  setsid ip netns exec tarvex-client "$work/bin/demo_service" --port "$port" --email "$email" \
    --password "$password" --wg-config "$work/client.conf" >"$work/service.log" 2>&1 </dev/null &
  pgroups+=($!)
  wait_for 20 service_ready || { cat "$work/service.log" >&5; die "the demo service did not start"; }
  install -D -m 0644 "$(service_ca)" "$ca_file"
  cat "$work/service.log" >&5

  # A request to the server's page every second: through the tunnel while connected, so
  # the counters move.
  start ip netns exec tarvex-client bash -c 'while :; do
      timeout 3 bash -c "exec 3<>/dev/tcp/100.64.0.1/80 && printf \"GET / HTTP/1.0\r\n\r\n\" >&3 && cat <&3 >/dev/null" 2>/dev/null
      sleep 1
    done'
  echo "namespaces up: WireGuard server 198.18.0.1:$wg_port, its page http://100.64.0.1/, service https://127.0.0.1:$port" >&5

  local as_user=()
  [ "$uid" -eq 0 ] || as_user=(setpriv "--reuid=$uid" "--regid=$gid" --init-groups)
  local app_env=(env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin "HOME=$work/home"
    "XDG_RUNTIME_DIR=$work/runtime" "LANG=${LANG:-C.UTF-8}" NO_AT_BRIDGE=1)
  [ -z "$xauth" ] || app_env+=("XAUTHORITY=$work/xauthority")

  if [ -n "$display" ]; then
    # A session bus of the demo's own: nothing the application asks of a desktop session
    # starts outside the namespaces. So there is no tray icon, and closing the window hides it.
    say "sign in as $email / $password; end the demo with Ctrl+Q in the window (closing it only hides it) or Ctrl+C here"
    start ip netns exec tarvex-client "${as_user[@]}" "${app_env[@]}" "DISPLAY=$display" \
      dbus-run-session -- "$work/bin/tarvexvpn"
    local app=$last_started status=0
    wait "$app" || status=$?
    [ "$status" -eq 0 ] || die "the application ended with exit status $status"
    say "the application ended"
    return 0
  fi

  start ip netns exec tarvex-client Xvfb :0 -nolisten tcp -screen 0 1280x800x24
  wait_for 20 test -S /tmp/.X11-unix/X0 || die "Xvfb did not start"
  local driven=0
  setsid ip netns exec tarvex-client "${as_user[@]}" "${app_env[@]}" DISPLAY=:0 \
    dbus-run-session -- "$work/bin/demo_driver" "$work/bin/tarvexvpn" "$email" "$password" "$work/shots" \
    "$work/runtime/driver.log" "${DEMO_CONNECTED_SECONDS:-0}" >"$work/driver.out" 2>&1 </dev/null &
  pgroups+=($!)
  wait $! || driven=$?
  cat "$work/driver.out" "$work/runtime/driver.log" >&5 2>/dev/null || true
  local shot
  for shot in "$work"/shots/*.png; do
    [ -e "$shot" ] || continue
    install -m 0644 -o "$uid" -g "$gid" "$shot" "/proc/self/fd/7/$(basename "$shot")"
  done
  [ $driven -eq 0 ] || die "the run without a display failed: $(tail -n 1 "$work/driver.out")"
  say "no display, so under Xvfb: signed in, connected, disconnected; $(tail -n 1 "$work/driver.out")"
  say "screenshots: $artifacts/demo-signed-in.png, $artifacts/demo-connected.png"
}

if [ "${1:-}" = --inside ]; then
  shift
  inside "$@"
  exit 0
fi

# ---- outside: checks, root, and the namespaces ------------------------------------------

[ $# -ge 1 ] || die "usage: scripts/demo.sh BUILD_DIR [ARTIFACTS_DIR]"
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
artifacts=${2:-$src/artifacts}
mkdir -p "$artifacts"
artifacts=$(cd "$artifacts" && pwd)
log=${DEMO_LOG:-$artifacts/demo.log}

[ "$(cache_value "$build" TARVEX_DEMO_TUNNEL)" = ON ] ||
  die "$build is not a demo build (configure it as scripts/run.sh does, with -DTARVEX_DEMO_TUNNEL=ON)"
helper_dir=$(cache_value "$build" HELPER_DIR)
ca_file=$(cache_value "$build" TARVEX_DEMO_CA_FILE)
origin=$(cache_value "$build" SERVICE_ORIGIN)
port=${origin##*:}
# Both are made inside the demo's private /run only.
[[ $helper_dir == /run/* && $ca_file == /run/* && $origin == https://127.0.0.1:* ]] ||
  die "the demo build must keep its helper and CA under /run and its service on 127.0.0.1 (HELPER_DIR=$helper_dir)"

display=${DISPLAY:-}
if [ "$(id -u)" -ne 0 ]; then
  say "the namespaces need root: asking sudo"
  exec sudo -- env "DISPLAY=$display" "XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}" "LANG=${LANG:-C.UTF-8}" \
    "DEMO_LOG=$log" "DEMO_CONNECTED_SECONDS=${DEMO_CONNECTED_SECONDS:-0}" bash "$0" "$build" "$artifacts"
fi
uid=${SUDO_UID:-0}
gid=${SUDO_GID:-0}

exec 5>>"$log"
[ -z "${SUDO_UID:-}" ] || chown "$uid:$gid" "$log"
# unshare waits with SIGINT and SIGTERM blocked, so Ctrl+C reaches the inner script, which
# cleans up; if unshare itself is killed, --kill-child ends the whole PID namespace. This
# script waits for both (a trap, not an ignored signal, which unshare would inherit).
trap 'say "ending: removing the namespaces"' INT TERM HUP
status=0
unshare --mount --pid --fork --kill-child --mount-proc --propagation private \
  bash "$0" --inside "$src" "$build" "$artifacts" "$port" "$helper_dir" "$ca_file" "$display" "$uid" "$gid" || status=$?
say "ended; the namespaces and everything the demo made are gone (log: $log)"
exit $status
