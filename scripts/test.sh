#!/bin/sh
# Sets up the machine, then builds and runs every test twice: a plain build
# and one with AddressSanitizer and UndefinedBehaviorSanitizer, both with
# warnings as errors; builds the clang fuzz targets; then serves the demo
# through Apache and asks it for a page.
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
export TZ=Asia/Tokyo
export ASAN_OPTIONS=abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Line tables are all a failing test's stack needs; full debug information
# would more than double the build trees on a machine whose disk is shared.
lines="-O2 -g1 -DNDEBUG"
set -- "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$lines" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$lines"
"$root/scripts/build.sh" "$root/build/plain" -DLR_WERROR=ON "$@"
"$root/scripts/build.sh" "$root/build/asan" -DLR_SANITIZE=ON -DLR_WERROR=ON "$@"
# The fuzz targets are only built here (scripts/fuzz.sh runs them), so that
# the clang build cannot rot unseen.
echo "== the fuzz targets build with clang"
CC=clang CXX=clang++ "$root/scripts/build.sh" "$root/build/fuzz" -DLR_FUZZ=ON -DLR_TESTS=OFF -DLR_WERROR=ON "$@"
for b in plain asan; do
  echo "== tests: $b build"
  (cd "$root/build/$b" && ctest --output-on-failure -j "$(nproc)")
done
echo "== the system behind a real web server"
"$root/scripts/smoke-web.sh"
