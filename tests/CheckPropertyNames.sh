#!/bin/sh
# Property names are caught while compiling: the well-formed case of
# objdb/data/PropertyNameCases.cc compiles, and a misspelt constant, a name
# listed twice in a table, a blank name and a name that is no name are each
# refused with the fault named.
# Usage: CheckPropertyNames.sh <c++ compiler> <source dir>
cxx="$1"
src="$2"
cases="$src/tests/objdb/data/PropertyNameCases.cc"
compile() { "$cxx" -std=c++20 -fsyntax-only -I"$src" -DCASE="$1" "$cases" 2>&1; }
compile 0 >/dev/null || { echo "the well-formed table does not compile"; compile 0; exit 1; }
status=0
for expected in "1 Rwos" "2 PropertyNameListedTwice" "3 PropertyNameBlankOrNotAName" "4 PropertyNameBlankOrNotAName"; do
  n=${expected%% *}
  word=${expected#* }
  if out=$(compile "$n"); then
    echo "case $n compiles"; status=1
  elif ! printf '%s' "$out" | grep -q "$word"; then
    echo "case $n refused without naming $word:"; printf '%s\n' "$out" | head -5; status=1
  fi
done
[ $status -eq 0 ] && echo "property names: ok"
exit $status
