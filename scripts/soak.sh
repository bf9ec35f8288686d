#!/bin/bash
# The soak benchmark: connect/disconnect cycles (200 unless given) on the simulated macOS
# and on Linux, each in its own namespaces. Needs root. Builds the two programs in
# build-test (preset "test") and runs them one after the other; the figures go to
# artifacts/soak_sim.json and artifacts/soak_linux.json. Exits non-zero when a cycle
# failed, descriptors, threads or memory grew, or anything was left behind.
set -euo pipefail
cd "$(dirname "$0")/.."
cycles=${1:-200}
[ -f build-test/CMakeCache.txt ] || cmake --preset test
nice -n 10 cmake --build build-test --target soak_sim_bench soak_linux_bench -j2
status=0
for which in sim linux; do
    start=$(date +%s)
    ./build-test/bench/soak_${which}_bench "$cycles" || status=1
    echo "soak_${which}: $(( $(date +%s) - start )) s"
done
exit $status
