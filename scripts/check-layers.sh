#!/bin/sh
# check-layers.sh [tree]: fails when a file includes a header of a folder
# above its own. The folders, lowest first; a folder may include itself and
# any folder before it. tests/<folder> counts as <folder>, except that a test
# may include the program's wiring (program/Wiring.h), which builds an
# application object's stores as the program does.
ORDER="platform core objdb markup mailnet script system server app mailstore addressbook forms search maillogic commands batch installer program"
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root" || exit 2
dirs=""
for f in $ORDER; do
  [ -d "$f" ] && dirs="$dirs $f"
  [ -d "tests/$f" ] && dirs="$dirs tests/$f"
done
[ -n "$dirs" ] || { echo "layers: nothing to check"; exit 0; }
# Every quoted include naming a folder, as "file:folder", judged in one pass.
grep -rHoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[A-Za-z0-9_]+/([A-Za-z0-9_]+\.h")?' $dirs \
    --include='*.h' --include='*.cpp' --include='*.hpp' --include='*.c' 2>/dev/null |
awk -v order="$ORDER" '
  BEGIN { n = split(order, names, " "); for (i = 1; i <= n; i++) rank[names[i]] = i }
  {
    file = $0; sub(/:.*/, "", file)
    header = $0; sub(/^[^"]*"/, "", header); sub(/"$/, "", header)
    target = header; sub(/\/.*/, "", target)
    if (file ~ /^tests\// && header == "program/Wiring.h") next
    own = file; sub(/^tests\//, "", own); sub(/\/.*/, "", own)
    if ((target in rank) && (own in rank) && rank[target] > rank[own]) {
      print "upward include: " file " (in " own ") includes " target "/" > "/dev/stderr"
      bad = 1
    }
  }
  END { exit bad }'
status=$?
[ "$status" -eq 0 ] && echo "layers: every include points down"
exit "$status"
