#!/bin/sh
# build.sh <build dir> [cmake options...]: configures (Ninja where present)
# and builds with every core: every target, or only those LR_TARGETS names
# (blank-separated).
set -e
dir="$1"; shift
root="$(cd "$(dirname "$0")/.." && pwd)"
gen=""
command -v ninja >/dev/null 2>&1 && gen="-G Ninja"
# A compiler cache, where the machine has one, makes rebuilds of other trees
# of the same sources cheap; it is never required.
launcher=""
command -v ccache >/dev/null 2>&1 &&
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$dir" $gen -DCMAKE_BUILD_TYPE=RelWithDebInfo $launcher "$@"
fi
targets=""
for target in ${LR_TARGETS:-}; do targets="$targets --target $target"; done
cmake --build "$dir" -j "$(nproc)" $targets
