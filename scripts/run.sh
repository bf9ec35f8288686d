#!/usr/bin/env bash
# Builds the application for the local demo and runs it.
#
# One line per phase (packages, page, build, demo); everything the tools print goes to the
# log file named at the start. The demo build (build-demo/) talks to the demo service on
# https://127.0.0.1:8443 and finds its helper and the service's CA under /run/tarvexvpn-demo,
# which exists only inside the demo's own namespaces: scripts/demo.sh makes them (as root,
# through sudo if needed), runs a WireGuard server and the application there, and removes
# everything on exit. Without a display the application runs under Xvfb, and screenshots
# of the signed-in and the connected dashboard go to artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
port=8443
build=${TARVEX_DEMO_BUILD:-build-demo} # another folder for the demo test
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

# A release build without the test suites, so none of the test packages is needed. Automation
# is on for the demo's run without a display, which drives the application through WebDriver.
configure_and_build_page() {
  cmake --preset default -B "$build" -DSERVICE_ORIGIN="https://127.0.0.1:$port" -DTARVEX_DEMO=ON \
    -DTARVEX_DEMO_TUNNEL=ON -DHELPER_DIR=/run/tarvexvpn-demo/helper \
    -DTARVEX_DEMO_CA_FILE=/run/tarvexvpn-demo/ca.pem -DTARVEX_AUTOMATION=ON \
    -DTARVEX_BUILD_TESTS=OFF -DTARVEX_BUILD_BENCH=OFF &&
    cmake --build "$build" --target page
}

phase packages ./scripts/setup.sh core shell page-build demo
phase page configure_and_build_page
phase build cmake --build "$build" --target tarvexvpn tarvexvpn-helper demo_service demo_page demo_driver

echo "run: demo     (scripts/demo.sh)"
DEMO_LOG=$log ./scripts/demo.sh "$build" artifacts
