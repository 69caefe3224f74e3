#!/bin/sh
# kill-run.sh [rounds] [build-dir]: the database kill tests at length. Builds
# the object-database tests (in build/plain unless a build directory is
# given) and runs every kill test with the given number of rounds (default
# 500) instead of the test command's brief run: writers of the heap file
# (with and without its mirror) and of the SQLite engine (own and shared
# connection) are killed at random moments, and after each kill the file
# must open (or be restored from its mirror) and hold every commit the
# writer saw succeed. The tests that kill a heap-file commit at each of its
# steps run their full set of steps either way.
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-500}"
build="${2:-$root/build/plain}"
gen=""
command -v ninja >/dev/null 2>&1 && gen="-G Ninja"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" $gen -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target lr_tests_objdb
export TZ=Asia/Tokyo
LR_KILL_ROUNDS="$rounds" "$build/tests/lr_tests_objdb" --gtest_filter='*Kill*'
