#!/bin/sh
# fuzz.sh [seconds] [target...]: builds the fuzz targets with clang and
# libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer on) under
# build/fuzz and runs each target for the given time (default 600 seconds),
# up to LR_FUZZ_JOBS (default 6) at once. Every target starts from its seed
# corpus in fuzz/corpus/<target>; new inputs collect in
# build/fuzz/corpus/<target>, findings in build/fuzz/findings/<target>/ and
# the log in build/fuzz/logs/<target>.log. Inputs are cut at LR_FUZZ_MAX_LEN
# bytes (default 8192, 16384 for heap files; the large reproducers of the
# corpora run whole in the test command's replay). A run fails on a crash, a leak,
# an input that takes over 10 s or one that needs over 2 GB. Without target
# names every target runs. The test command does not fuzz; it replays the
# seed corpora once.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-600}"
[ $# -gt 0 ] && shift
jobs="${LR_FUZZ_JOBS:-6}"
build="$root/build/fuzz"

"$root/scripts/setup.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLR_FUZZ=ON -DLR_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs"

targets="$*"
if [ -z "$targets" ]; then
  targets=$(cd "$root/fuzz/corpus" && ls)
fi

mkdir -p "$build/logs"
run_one() {
  t="$1"
  len="${LR_FUZZ_MAX_LEN:-8192}"
  # A heap file is three 4 KB blocks at least: its inputs may be longer.
  [ "$t" = odb ] && [ -z "$LR_FUZZ_MAX_LEN" ] && len=16384
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  cd "$build/findings/$t"
  if "$build/fuzz/lr_fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len="$len" \
       -malloc_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/findings/$t/" \
       "$build/corpus/$t" "$root/fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1; then
    echo "ok"
  else
    echo "FAILED"
  fi
}

status=0
running=0
pids=""
for t in $targets; do
  ( result=$(run_one "$t"); echo "$t: $result" ) &
  pids="$pids $!"
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait $(echo "$pids" | awk '{print $1}') || status=1
    pids=$(echo "$pids" | awk '{$1=""; print}')
    running=$((running - 1))
  fi
done
for p in $pids; do
  wait "$p" || status=1
done

echo
echo "target              executions   coverage (edges)   features"
for t in $targets; do
  log="$build/logs/$t.log"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | awk '{print $2}' | tail -1)
  cov=$(grep -oE '(DONE|pulse|NEW|REDUCE|INITED) +cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 | awk '{print $3}')
  ft=$(grep -oE '(DONE|pulse|NEW|REDUCE|INITED) +cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 | awk '{print $5}')
  printf '%-18s %12s %18s %10s\n' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}"
  if grep -qE 'ERROR: libFuzzer|ERROR: AddressSanitizer|runtime error|SUMMARY: libFuzzer' "$log"; then
    echo "  finding: see $log and $build/findings/$t/"
    status=1
  fi
done
exit $status
