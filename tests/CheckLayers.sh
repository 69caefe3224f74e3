#!/bin/sh
# The layer check passes on the tree and fails on a tree with one upward
# include (and on one in a test folder).
set -e
script="$1/scripts/check-layers.sh"
sh "$script" "$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/core" "$tmp/app" "$tmp/tests/objdb"
printf '#include "platform/P.h"\n#include <vector>\n' > "$tmp/core/A.h"
printf '#include "core/A.h"\n' > "$tmp/app/B.cpp"
sh "$script" "$tmp" >/dev/null
printf '#include "app/B.h"\n' > "$tmp/core/C.cpp"
if sh "$script" "$tmp" 2>/dev/null; then echo "upward include in core/ not caught"; exit 1; fi
rm "$tmp/core/C.cpp"
printf '  #  include "server/S.h"\n' > "$tmp/tests/objdb/T.cpp"
if sh "$script" "$tmp" 2>/dev/null; then echo "upward include in tests/objdb not caught"; exit 1; fi
printf '#include "program/Wiring.h"\n' > "$tmp/tests/objdb/T.cpp"
sh "$script" "$tmp" >/dev/null || { echo "a test including the wiring was refused"; exit 1; }
mkdir -p "$tmp/batch"
printf '#include "program/Wiring.h"\n' > "$tmp/batch/W.cpp"
if sh "$script" "$tmp" 2>/dev/null; then echo "the wiring included from batch/ not caught"; exit 1; fi
echo "layer check: ok"
