#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang 16, libc++, ASan and UBSan) and runs
# each for FUZZ_SECONDS (default 20) from its seed corpus in tests/fuzz/corpus/<target>.
# A crash, a leak, a sanitizer report or a broken invariant fails the run; the input is
# saved under artifacts/fuzz/<target>/.
#
#   ./scripts/fuzz.sh                          every target, 20 s each (run by scripts/test.sh)
#   FUZZ_SECONDS=1800 ./scripts/fuzz.sh base64_fuzz   one target, longer
#   FUZZ_JOBS=2 FUZZ_SECONDS=3600 ./scripts/fuzz.sh   every target, two workers each
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_JOBS:-1}
build=build-fuzz
out=artifacts/fuzz

cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in tests/fuzz/corpus/*/; do targets+=("$(basename "$dir")_fuzz"); done
fi

failed=0
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  seeds=tests/fuzz/corpus/$name
  work=$out/$name
  rm -rf "$work" && mkdir -p "$work/corpus"
  start=$SECONDS
  parallel=()
  [ "$jobs" -le 1 ] || parallel=(-jobs="$jobs" -workers="$jobs")
  # New inputs go to the work corpus; the seeds (and the kept crash inputs) are only read.
  # Run inside the work folder: parallel workers write their fuzz-N.log there.
  if (cd "$work" && "$root/$build/$target" corpus "$root/$seeds" -max_total_time="$seconds" "${parallel[@]}" \
      -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
      -artifact_prefix=./ >log.txt 2>&1); then
    echo "fuzz: $target ok in $((SECONDS - start)) s ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/log.txt" | grep -o '[0-9]*$' || echo '?') runs)"
  else
    echo "fuzz: $target FAILED after $((SECONDS - start)) s; log: $work/log.txt"
    grep -E 'invariant broken|ERROR: |SUMMARY: |Test unit written' -A2 "$work/log.txt" | head -20 || true
    failed=1
  fi
done
exit $failed
