#!/bin/sh
# The copy check passes on the tree; on a small tree it finds a run of six
# lines written twice (across files and inside one, through other spacing
# and comments), leaves test folders and short runs alone, and lets the
# pairs of its allowed list through.
set -e
script="$1/scripts/check-copies.sh"
sh "$script" "$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/core" "$tmp/app" "$tmp/tests/core" "$tmp/scripts"
run() {
  printf 'int %s(int a)\n{\n' "$1"
  printf '    int b = a * 2;\n    int c = b + 3;\n    int d = c - a;\n'
  printf '    if (d > 10)\n        d = 10;\n    return d + b;\n}\n'
}
run F > "$tmp/core/A.cpp"
printf '#include "core/A.h"\nint G(int a) { return a; }\n' > "$tmp/app/B.cpp"
sh "$script" "$tmp" >/dev/null
run H > "$tmp/tests/core/T.cpp"
sh "$script" "$tmp" >/dev/null || { echo "a copy in a test folder counted"; exit 1; }

# The same run, written with other spacing, comments and blank lines.
{
  printf '#include <cstdint>\nint K(int a) {\n'
  printf '  int b = a * 2;   // twice\n\n  int c = b + 3;\n  /* the rest */ int d = c - a;\n'
  printf '  if (d > 10)\n    d = 10;\n  return d + b;\n}\n'
} > "$tmp/app/C.cpp"
if sh "$script" "$tmp" 2>"$tmp/out"; then echo "a copy across files not caught"; exit 1; fi
grep -q 'app/C.cpp' "$tmp/out" && grep -q 'core/A.cpp' "$tmp/out" || { cat "$tmp/out"; exit 1; }
printf 'app/C.cpp core/A.cpp  # alike by chance\n' > "$tmp/scripts/copies-allowed.txt"
sh "$script" "$tmp" >/dev/null || { echo "an allowed pair refused"; exit 1; }

# Five shared lines are no copy; six inside one file are.
rm "$tmp/app/C.cpp"
printf 'int L(int a)\n{\n    int b = a * 2;\n    int c = b + 3;\n    int d = c - a;\n    if (d > 10)\n        d = 10;\n    return 0;\n}\n' > "$tmp/app/D.cpp"
sh "$script" "$tmp" >/dev/null || { echo "a run of five lines counted"; exit 1; }
rm "$tmp/core/A.cpp"
sh "$script" "$tmp" >/dev/null
{ run M; run N; } > "$tmp/core/E.cpp"
if sh "$script" "$tmp" 2>/dev/null; then echo "a copy inside one file not caught"; exit 1; fi
echo "copy check: ok"
