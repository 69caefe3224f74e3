#!/bin/sh
# bench/mixed-load.sh [SECONDS]: the working-day mix of the load test (users
# listing, opening, taking, commenting, answering into a private Postfix,
# searching and filing, the routine receiving from a private Dovecot) run
# through the real program, first for one user and then for eight, each for
# SECONDS (default 60). Prints the latency percentiles (p50, p95, p99) of
# both runs side by side and whether eight users' p99 stays within 3x of
# one user's. Needs Postfix and Dovecot (scripts/setup.sh installs them).
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-load"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${LR_JOBS:-4}" --target lr lr_tests_load >/dev/null
TZ=Asia/Tokyo LR_TEST_BINARY_DIR="$build" LR_LOAD_REPORT=1 LR_LOAD_SECONDS="${1:-60}" \
  "$build/tests/lr_tests_load" --gtest_also_run_disabled_tests --gtest_brief=1 | grep -v '^\[' || true
