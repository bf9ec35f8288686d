#!/usr/bin/env bash
# Builds the application for the local demo service and runs both.
#
# The demo build (build-demo/) talks to https://127.0.0.1:8443 and trusts the demo service's
# CA, which is compiled in as a file path (build-demo/demo-ca.pem, refreshed at every start).
# It refuses to connect: the tunnel scripts would reroute this machine's own network. On a
# machine without a display it runs the application under Xvfb, saves a screenshot to
# artifacts/ and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
port=8443
build=build-demo

./scripts/setup.sh
cmake --preset default -B "$build" -DSERVICE_ORIGIN="https://127.0.0.1:$port" -DTARVEX_DEMO=ON \
  -DTARVEX_DEMO_CA_FILE="$root/$build/demo-ca.pem" -DTARVEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target tarvexvpn demo_service

service_log=$(mktemp /tmp/tarvexvpn-demo-XXXXXX.log)
"$build/tests/integration/demo_service" --port "$port" >"$service_log" 2>&1 &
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
  echo "run: starting the application (quit from the tray or with Ctrl+Q)"
  "$build/tarvexvpn"
else
  echo "run: no display here; running the application under Xvfb for a screenshot"
  ./docs/screenshot.sh "$build/tarvexvpn" artifacts/run-screenshot.png 10
fi
