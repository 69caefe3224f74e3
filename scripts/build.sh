#!/bin/sh
# build.sh <build dir> [cmake options...]: configures (Ninja where present)
# and builds with every core.
set -e
dir="$1"; shift
root="$(cd "$(dirname "$0")/.." && pwd)"
gen=""
command -v ninja >/dev/null 2>&1 && gen="-G Ninja"
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$dir" $gen -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
cmake --build "$dir" -j "$(nproc)"
