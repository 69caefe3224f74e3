#!/bin/sh
# check-docs.sh [tree]: fails when the documentation points at something
# that is not there.
# - Every relative link of README.md, ARCHITECTURE.md and docs/*.md leads to
#   an existing file, and a "#part" of it to one of that file's headings.
# - Every page of docs/ is linked from README.md.
# - In those documents, a path in backquotes that starts with one of the
#   tree's own folders (build/ aside, the place of what a build makes)
#   exists.
# - In ARCHITECTURE.md every path in backquotes exists, and every name in
#   backquotes (a function, class, table, "Class::Method", "name()") stands
#   in a source file, script or template of the tree.
# - The command CI runs (the one .ci/run hands over to) stands in the
#   README as a command line of its own.
# Names with a placeholder ("<Name>"), a pattern ("*"), a space or a "$"
# are examples, not names, and pass.
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root" || exit 2
bad=0
fail() { echo "docs: $*" >&2; bad=1; }

docs=""
for f in README.md ARCHITECTURE.md docs/*.md; do
  [ -f "$f" ] && docs="$docs $f"
done
[ -f README.md ] || fail "README.md is missing"
[ -f ARCHITECTURE.md ] || fail "ARCHITECTURE.md is missing"

# CI runs the README's test command: the two must stay the same.
if [ -f .ci/run ]; then
  command=$(sed -n 's/^exec[[:space:]]\{1,\}//p' .ci/run | tail -n 1)
  if [ -z "$command" ]; then
    fail ".ci/run hands over to no command"
  elif ! grep -qxF "    $command" README.md 2>/dev/null; then
    fail "the command of .ci/run ($command) is not a command line of README.md"
  fi
fi

# The anchor a heading gets: lower case, ASCII punctuation but "-" and "_"
# dropped, spaces as "-" (letters of other scripts stay as they are).
anchors() {
  sed -n 's/^#\{1,6\}[[:space:]]\{1,\}//p' "$1" |
    LC_ALL=C tr 'A-Z' 'a-z' |
    LC_ALL=C sed -e 's/[]!"#$%&'"'"'()*+,./:;<=>?@[\\^`{|}~]//g' -e 's/ /-/g'
}

# Links: every "](target)" outside code spans that is no address.
for doc in $docs; do
  dir=$(dirname "$doc")
  for target in $(sed -e 's/`[^`]*`//g' "$doc" | grep -o '](\([^)]*\))' | sed 's/^](\(.*\))$/\1/'); do
    case "$target" in
      *://*|mailto:*) continue ;;
    esac
    file="${target%%#*}"
    part=""
    case "$target" in *#*) part="${target#*#}" ;; esac
    if [ -z "$file" ]; then
      path="$doc"
    elif [ "$dir" = . ]; then
      path="$file"
    else
      path="$dir/$file"
    fi
    if [ ! -e "$path" ]; then
      fail "$doc links to $target, which does not exist"
      continue
    fi
    if [ -n "$part" ] && [ -f "$path" ]; then
      anchors "$path" | grep -qxF -- "$part" || fail "$doc links to $target: no such heading in $path"
    fi
  done
done

# Every page of docs/ is reachable from the README.
for page in docs/*.md; do
  [ -f "$page" ] || continue
  grep -qF "]($page)" README.md 2>/dev/null || fail "$page is not linked from README.md"
done

# The words in backquotes of a document, one a line.
quoted() { grep -o '`[^`]*`' "$1" | sed 's/^`\(.*\)`$/\1/'; }
is_example() {
  case "$1" in
    *'<'*|*'*'*|*' '*|*'$'*|*'://'*|'') return 0 ;;
  esac
  return 1
}

# Paths into the tree's own folders, in the other documents.
for doc in $docs; do
  [ "$doc" = ARCHITECTURE.md ] && continue
  quoted "$doc" | sort -u | while IFS= read -r word; do
    is_example "$word" && continue
    case "$word" in */*) ;; *) continue ;; esac
    top="${word%%/*}"
    [ -n "$top" ] && [ "$top" != build ] && [ -d "$top" ] || continue
    [ -e "$word" ] || { echo "docs: $doc names $word, which does not exist" >&2; echo bad; }
  done | grep -c bad >/dev/null && bad=1
done

# ARCHITECTURE.md: every path, and every name of the code.
if [ -f ARCHITECTURE.md ]; then
  quoted ARCHITECTURE.md | sort -u | while IFS= read -r word; do
    is_example "$word" && continue
    case "$word" in
      */*)
        [ -e "$word" ] || { echo "docs: ARCHITECTURE.md names $word, which does not exist" >&2; echo bad; }
        continue ;;
    esac
    name="${word%()}"
    # Only names of the code: letters, digits, "_" and "::".
    printf '%s\n' "$name" | grep -qxE '[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*' || continue
    grep -rqF --exclude-dir=build --exclude-dir=.git --exclude-dir=node_modules --exclude-dir=docs \
      --include='*.h' --include='*.cpp' --include='*.c' --include='*.sh' --include='CMakeLists.txt' \
      --include='*.html' --include='*.timer' --include='*.service' --include='*.cmake' \
      -- "$name" . || { echo "docs: ARCHITECTURE.md names $word, which no source file holds" >&2; echo bad; }
  done | grep -c bad >/dev/null && bad=1
fi

[ "$bad" -eq 0 ] && echo "docs: every link, path and name is there"
exit "$bad"
