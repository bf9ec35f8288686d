#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test suite: the unit suites under
# AddressSanitizer and UndefinedBehaviorSanitizer first, then the fuzzers, then everything (unit,
# integration, simulated macOS, page, application) in the test build, with the macOS
# compile check before them. Ends with ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p artifacts
jobs=${JOBS:-$(nproc)}
failed=0

timed() {
  local name=$1; shift
  local start=$SECONDS
  if "$@"; then
    echo "== $name: ok in $((SECONDS - start)) s"
  else
    echo "== $name: FAILED after $((SECONDS - start)) s"
    failed=1
  fi
}

timed "setup" ./scripts/setup.sh
timed "build (sanitizers)" sh -c "cmake --preset sanitize >/dev/null && cmake --build build-sanitize -j $jobs"
timed "unit suites under ASan+UBSan" ctest --preset sanitize -j "$jobs"
timed "fuzzers under ASan+UBSan (20 s each)" ./scripts/fuzz.sh
timed "build (test)" sh -c "cmake --preset test >/dev/null && cmake --build build-test -j $jobs"
# Also registered in ctest (label macos); run here so its lines show, and left out below.
timed "macOS compile check (aarch64-macos, x86_64-macos)" ./scripts/check-macos.sh
# The .deb, for the install, run and remove test (label "package").
timed "build (package) and lintian" sh -c "./scripts/package.sh >artifacts/package.log 2>&1 || { tail -n 40 artifacts/package.log; exit 1; }"

# Last, so the output ends with its summary (its "Total Test time" is this suite's time).
echo "== all suites in the test build"
ctest --preset test --timeout 900 -LE macos || failed=1
exit $failed
