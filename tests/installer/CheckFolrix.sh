#!/bin/sh
# CheckFolrix.sh FOLRIX: a table of (definitions, input, expected output)
# checked with diff, then the usage text and the failures with their exit
# codes.
folrix="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# case NAME INPUT EXPECTED DEF...: INPUT and EXPECTED go through printf %b.
case_() {
  name="$1"; input="$2"; expected="$3"; shift 3
  printf '%b' "$input" > "$tmp/in"
  printf '%b' "$expected" > "$tmp/want"
  "$folrix" "$@" "$tmp/in" "$tmp/out" 2> "$tmp/err"
  code=$?
  if [ "$code" != 0 ]; then
    fail "$name: exit code $code"; cat "$tmp/err"; return
  fi
  [ -s "$tmp/err" ] && fail "$name: wrote to standard error"
  diff "$tmp/want" "$tmp/out" > "$tmp/diff" || { fail "$name"; cat "$tmp/diff"; }
}

case_ "definition order, not position" 'B A\n' 'B x\n' A=x B=y
case_ "both replaced"                  'A B\n' 'x y\n' A=x B=y
case_ "split at the first ="           'A\n' 'B=C\n' A=B=C
case_ "empty value removes the name"   'a%N%b%N%c\n%N%\n' 'abc\n\n' '%N%='
case_ "repeated name: first wins"      'N N\n' '1 1\n' N=1 N=2
case_ "value holding its own name"     'A-A\n' 'AA-AA\n' A=AA
case_ "case-sensitive"                 'path PATH\n' 'path /usr\n' PATH=/usr
case_ "percent signs are plain text"   'p=%PATH%;\r\n' 'p=/bin;\r\n' '%PATH%=/bin'
case_ "line ends kept, last line open" 'a\r\nA\nA' 'a\r\nz\nz' A=z
case_ "empty file"                     '' '' A=z
case_ "bytes as they are"              'A\0A\0377\n' 'z\0z\0377\n' A=z

# A NAME far into a 10,000-byte line, and one across the old 4096-byte cut.
long=$(head -c 9990 /dev/zero | tr '\0' 'a')
case_ "10,000-byte line" "${long}%X%\n" "${long}done\n" '%X%=done'
pre=$(head -c 4093 /dev/zero | tr '\0' 'b')
case_ "name across 4096 bytes" "${pre}%X%tail\n" "${pre}donetail\n" '%X%=done'

# Usage: fewer than three arguments, no "=", an empty NAME.
printf 'x\n' > "$tmp/in"
usage='Usage: folrix [DEF1 DEF2 ...] ORIG DEST
e.g., folrix "%PATH%=aaa" foo.ini bar.ini'
for args in "" "$tmp/in" "$tmp/in $tmp/out" "NOEQUALS $tmp/in $tmp/out" "A=1 =x $tmp/in $tmp/out"; do
  # shellcheck disable=SC2086
  "$folrix" $args > "$tmp/stdout" 2> "$tmp/err"
  code=$?
  [ "$code" = 1 ] || fail "usage for '$args': exit code $code"
  [ -s "$tmp/stdout" ] && fail "usage for '$args': wrote to standard output"
  printf '%s\n' "$usage" | diff - "$tmp/err" > /dev/null || { fail "usage for '$args'"; cat "$tmp/err"; }
done

# expect_error NAME PATTERN ARGS...: exit code 1 and one matching line.
expect_error() {
  name="$1"; pattern="$2"; shift 2
  "$folrix" "$@" > /dev/null 2> "$tmp/err"
  code=$?
  [ "$code" = 1 ] || fail "$name: exit code $code"
  grep -qx "$pattern" "$tmp/err" || { fail "$name: standard error"; cat "$tmp/err"; }
  [ "$(wc -l < "$tmp/err")" = 1 ] || { fail "$name: more than one line"; cat "$tmp/err"; }
}
rm -f "$tmp/new"
expect_error "missing ORIG" 'fopen: No such file or directory' A=1 "$tmp/missing" "$tmp/new"
[ -e "$tmp/new" ] && fail "DEST made although ORIG is missing"
expect_error "ORIG is a folder" 'fopen: Is a directory' A=1 "$tmp" "$tmp/new"
expect_error "DEST not writable" 'fopen: No such file or directory' A=1 "$tmp/in" "$tmp/no/dir/out"
# A full device: the failed write is reported, whether at a write or at
# the final close.
if [ -w /dev/full ]; then
  expect_error "full device" '\(fputc\|fputs\|fclose\): No space left on device' A=1 "$tmp/in" /dev/full
  head -c 200000 /dev/zero | tr '\0' 'q' > "$tmp/big"
  expect_error "full device, long text" '\(fputc\|fputs\|fclose\): No space left on device' A=1 "$tmp/big" /dev/full
fi

[ "$failures" = 0 ] || exit 1
echo "folrix: ok"
