#!/bin/sh
# check-layers.sh [tree]: fails when a file includes a header of a folder
# above its own. The folders, lowest first; a folder may include itself and
# any folder before it. tests/<folder> counts as <folder>, bench/ and fuzz/
# stand above everything but program/.
ORDER="platform core objdb markup mailnet script system server app commands mailstore addressbook search maillogic batch installer program"
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root" || exit 2
rank() {
  i=0
  for f in $ORDER; do
    [ "$f" = "$1" ] && { echo $i; return; }
    i=$((i + 1))
  done
  echo -1
}
report=$(mktemp)
trap 'rm -f "$report"' EXIT
for dir in $ORDER; do
  own=$(rank "$dir")
  for src in "$dir" "tests/$dir"; do
    [ -d "$src" ] || continue
    # Every quoted include naming a folder of the order.
    grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[A-Za-z0-9_]+/' "$src" \
        --include='*.h' --include='*.cpp' --include='*.hpp' --include='*.c' 2>/dev/null |
    while IFS= read -r hit; do
      target=$(printf '%s\n' "$hit" | sed -E 's/.*"([A-Za-z0-9_]+)\/$/\1/')
      r=$(rank "$target")
      [ "$r" -lt 0 ] && continue
      if [ "$r" -gt "$own" ]; then
        echo "upward include: ${hit%%:*} (in $dir) includes $target/"
        echo x
      fi
    done
  done
done > "$report" 2>&1
if grep -q '^x$' "$report"; then
  grep -v '^x$' "$report" >&2
  exit 1
fi
echo "layers: every include points down"
