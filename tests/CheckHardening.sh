#!/bin/sh
# CheckHardening.sh <program>...: each program is built with the
# distribution's hardening, read from the file itself with readelf:
# position-independent (an ELF of type DYN flagged PIE), a stack canary
# (it calls __stack_chk_fail), checked C library calls (it calls some
# __*_chk), and relocations resolved at start and then read-only (BIND_NOW
# and a GNU_RELRO segment). Fails naming every property a program lacks.
status=0
for program in "$@"; do
  [ -f "$program" ] || { echo "no program $program"; exit 2; }
  header="$(readelf -h "$program")" || { echo "readelf failed on $program"; exit 2; }
  dynamic="$(readelf -d "$program")"
  segments="$(readelf -lW "$program")"
  symbols="$(readelf --dyn-syms -W "$program")"
  missing=""
  printf '%s\n' "$header" | grep -q 'Type: *DYN' && printf '%s\n' "$dynamic" | grep -q 'FLAGS_1.*PIE' ||
    missing="$missing pie"
  printf '%s\n' "$symbols" | grep -q ' __stack_chk_fail' || missing="$missing canary"
  printf '%s\n' "$symbols" | grep -q -E ' __[a-z0-9_]+_chk(@|$)' || missing="$missing fortify"
  printf '%s\n' "$dynamic" | grep -q -E '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || missing="$missing bind-now"
  printf '%s\n' "$segments" | grep -q 'GNU_RELRO' || missing="$missing relro"
  if [ -n "$missing" ]; then
    echo "$program lacks:$missing"
    status=1
  else
    echo "$program: pie canary fortify bind-now relro"
  fi
done
exit $status
