#!/bin/sh
# bench/form-parse.sh: builds and runs the URL-encoded body parser benchmark
# (bodies of 1, 4 and 16 MiB of bare names and of "a=1&" pieces); prints
# milliseconds and peak memory (KiB) per case. Time should grow linearly.
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLR_BENCH=ON -DLR_TESTS=OFF >/dev/null
cmake --build "$build" -j "${LR_JOBS:-4}" --target bench_form_parse >/dev/null
"$build/bench/bench_form_parse"
