#!/usr/bin/env bash
# Builds the application for the local demo service and runs both.
#
# One line per phase (packages, page, build, demo); everything the tools print goes to the
# log file named at the start. The demo build (build-demo/) talks to https://127.0.0.1:8443
# and trusts the demo service's CA, which is compiled in as a file path
# (build-demo/demo-ca.pem, refreshed at every start). It refuses to connect: the tunnel
# scripts would reroute this machine's own network. On a machine without a display it runs
# the application under Xvfb, saves a screenshot to artifacts/ and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
port=8443
build=build-demo
mkdir -p artifacts
log=$root/artifacts/run.log
: >"$log"
echo "run: full log in $log"

# phase NAME COMMAND...: runs the command with its output in the log, prints one line.
phase() {
  local name=$1; shift
  local start=$SECONDS
  printf 'run: %-9s' "$name"
  echo "== $name: $*" >>"$log"
  if "$@" >>"$log" 2>&1; then
    echo "ok ($((SECONDS - start)) s)"
  else
    echo "FAILED after $((SECONDS - start)) s; the end of $log:"
    tail -n 30 "$log" | sed 's/^/  /'
    exit 1
  fi
}

# A release build without the test suites, so none of the test packages is needed.
configure_and_build_page() {
  cmake --preset default -B "$build" -DSERVICE_ORIGIN="https://127.0.0.1:$port" -DTARVEX_DEMO=ON \
    -DTARVEX_DEMO_CA_FILE="$root/$build/demo-ca.pem" -DTARVEX_BUILD_TESTS=OFF -DTARVEX_BUILD_BENCH=OFF &&
    cmake --build "$build" --target page
}

phase packages ./scripts/setup.sh core shell page-build
phase page configure_and_build_page
phase build cmake --build "$build" --target tarvexvpn demo_service

service_log=$(mktemp /tmp/tarvexvpn-demo-XXXXXX.log)
"$build/demo_service" --port "$port" >"$service_log" 2>&1 &
service=$!
trap 'kill $service 2>/dev/null || true; rm -f "$service_log"' EXIT

ca=""
for _ in $(seq 1 100); do
  ca=$(sed -n 's/^ *CA file: *\([^ ]*\).*/\1/p' "$service_log")
  [ -n "$ca" ] && [ -f "$ca" ] && break
  kill -0 $service 2>/dev/null || { cat "$service_log"; echo "run: the demo service did not start" >&2; exit 1; }
  sleep 0.1
done
[ -n "$ca" ] || { cat "$service_log"; echo "run: the demo service printed no CA file" >&2; exit 1; }
cp "$ca" "$build/demo-ca.pem"
cat "$service_log"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: demo     starting the application (quit from the tray or with Ctrl+Q)"
  "$build/tarvexvpn" >>"$log" 2>&1
else
  phase demo ./docs/screenshot.sh "$build/tarvexvpn" artifacts/run-screenshot.png 10
  echo "run: no display here; the application ran under Xvfb: artifacts/run-screenshot.png"
fi
