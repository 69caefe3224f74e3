#!/bin/sh
# CheckSeamsInert.sh <installed program> <test program>: the fault points and
# the lock trace answer only in the program made for the tests. Both run the
# maintenance on the same fresh installation with a fault armed at its
# backup copy and the lock trace asked for: the test program is killed there
# and leaves its trace, the installed one runs to its end and writes none.
set -e
installed="$1"; tested="$2"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/lr-seams.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "seams: $*"; exit 1; }
LR_DEMO_DATA=0 LR_ADMIN_PASSWORD="seams-$$" "$root/scripts/make-demo.sh" "$installed" "$work/lr" > "$work/make-demo.log" ||
  { cat "$work/make-demo.log"; fail "the installation could not be made"; }
run() {
  rm -f "$work/locks"
  status=0
  env -i PATH="$PATH" X_KORVEL_LUMARIND_USER_DIR="$work/lr" LR_FAULT=maintenance.backup-copy:kill \
    LR_LOCK_TRACE="$work/locks" "$1" -x Maintenance -noopt > "$work/out" 2>&1 || status=$?
}
run "$tested"
[ "$status" -eq 137 ] || fail "the test program was not stopped at the armed point (exit $status)"
[ -s "$work/locks" ] || fail "the test program wrote no lock trace"
run "$installed"
[ "$status" -eq 0 ] || { cat "$work/out"; fail "the installed program obeyed LR_FAULT (exit $status)"; }
[ ! -e "$work/locks" ] || fail "the installed program wrote the lock trace LR_LOCK_TRACE asked for"
echo "seams: the installed program ignores LR_FAULT and LR_LOCK_TRACE; the test program obeys them"
