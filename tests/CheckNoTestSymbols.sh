#!/bin/sh
# CheckNoTestSymbols.sh <program>: tests reach into the program only through
# the fault seam, so no setter or hook made for tests ships in it. Fails,
# naming them, when the program holds a symbol with "ForTest" in its name.
# ICU, linked in statically, keeps test entry points of its own; they carry
# its version suffix ("_72") and are left out.
program="$1"
[ -f "$program" ] || { echo "no program $program"; exit 2; }
list="$(nm -C "$program")" || { echo "nm failed on $program"; exit 2; }
found="$(printf '%s\n' "$list" | grep 'ForTest' | grep -v -E ' u[a-z0-9]+_[A-Za-z]+ForTest_[0-9]+(\.cold)?$')"
if [ -n "$found" ]; then
  echo "the program holds symbols made for tests:"
  printf '%s\n' "$found"
  exit 1
fi
echo "the program holds no symbol made for tests"
