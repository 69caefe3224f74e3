#!/bin/sh
# bench/mixed-load.sh [SECONDS]: the working-day mix of the load test (users
# listing, opening, taking, commenting, answering into a private Postfix,
# searching, filing and posting a settings form that writes the shared files
# with "rw=1", the routine receiving from a private Dovecot, each run
# starting with the daily maintenance) run
# through the real program, first for one user and then for eight, each for
# SECONDS (default 60). Prints the latency percentiles (p50, p95, p99) of
# both runs side by side and whether eight users' p99 stays within 3x of
# one user's, then what the write locks of both runs cost: per database
# (numbers in file names folded to N) how many were taken, how many of them
# wrote nothing, how many would have waited out of the one order of write
# locks (taken only at once, else given back), and the mean and longest
# wait for them and hold of them;
# then the same per kind of work (the routine and the maintenance are
# "task") and database, longest total hold first.
# Needs Postfix and Dovecot (scripts/setup.sh installs them).
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-load"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${LR_JOBS:-4}" --target lr lr_tests_load >/dev/null
# A trace named in LR_LOCK_TRACE is kept (with its ".<kind>" files).
if [ -n "$LR_LOCK_TRACE" ]; then
  trace="$LR_LOCK_TRACE"
  rm -f "$trace" "$trace".*
else
  trace="$(mktemp "${TMPDIR:-/tmp}/lr-mixed-locks.XXXXXX")"
  trap 'rm -f "$trace" "$trace".*' EXIT INT TERM
fi
TZ=Asia/Tokyo LR_TEST_BINARY_DIR="$build" LR_LOAD_REPORT=1 LR_LOAD_SECONDS="${1:-60}" LR_LOCK_TRACE="$trace" \
  "$build/tests/lr_tests_load" --gtest_also_run_disabled_tests --gtest_brief=1 | grep -v '^\[' || true
# Trace lines: "<pid> <path> waited|held|held-unwritten|gave-up-...|out-of-order <n> ms".
printf "%-18s %6s %9s %7s %12s %9s %9s %9s %9s\n" "write locks (ms)" taken unwritten gave-up out-of-order \
  "wait avg" "wait max" "hold avg" "hold max"
awk '
  { n = split($2, part, "/"); name = part[n]; gsub(/[0-9]+/, "N", name); names[name] = 1 }
  $3 == "waited" { locks[name]++; wait[name] += $4; if ($4 > waitMax[name]) waitMax[name] = $4 }
  $3 ~ /^held/ { hold[name] += $4; held[name]++; if ($4 > holdMax[name]) holdMax[name] = $4 }
  $3 == "held-unwritten" { unwritten[name]++ }
  $3 ~ /^gave-up/ { gaveUp[name]++ }
  $3 == "out-of-order" { outOfOrder[name]++ }
  END {
    for (name in names)
      printf "%-18s %6d %9d %7d %12d %9.1f %9d %9.1f %9d\n", name, locks[name], unwritten[name], gaveUp[name],
             outOfOrder[name], locks[name] ? wait[name] / locks[name] : 0, waitMax[name],
             held[name] ? hold[name] / held[name] : 0, holdMax[name]
  }' "$trace" "$trace".* 2>/dev/null | sort
# The test writes each request's locks to "<trace>.<kind>"; the routine's
# stay in the trace itself.
printf "\n%-14s %-16s %6s %9s %9s %9s %9s %9s %9s\n" "by work" "database" held unwritten "hold sum" "hold avg" \
  "hold max" "wait avg" "wait max"
awk -v base="$trace" '
  {
    kind = FILENAME == base ? "task" : substr(FILENAME, length(base) + 2)
    n = split($2, part, "/"); name = part[n]; gsub(/[0-9]+/, "N", name); key = kind " " name
  }
  $3 == "waited" { waits[key]++; wait[key] += $4; if ($4 > waitMax[key]) waitMax[key] = $4 }
  $3 ~ /^held/ { held[key]++; sum[key] += $4; if ($4 > max[key]) max[key] = $4 }
  $3 == "held-unwritten" { unwritten[key]++ }
  END {
    for (key in held) {
      split(key, k, " ")
      printf "%-14s %-16s %6d %9d %9d %9.1f %9d %9.1f %9d\n", k[1], k[2], held[key], unwritten[key], sum[key],
             sum[key] / held[key], max[key], waits[key] ? wait[key] / waits[key] : 0, waitMax[key]
    }
  }' "$trace" "$trace".* 2>/dev/null | sort -k5,5nr
