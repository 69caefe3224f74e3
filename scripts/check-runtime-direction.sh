#!/bin/sh
# check-runtime-direction.sh [tree]: fails when product code reaches up at
# run time: a call of GetLRSystem(), GetGeneralSystem(), GetSystem() (the
# process's system object, not a member of that name), GetServer() or
# GetServerAs<, a downcast to a server or system class (HServer,
# HGeneralServer, HLRServer, HSystem, HGeneralSystem, HLRSystem), to the
# application's hooks or to the run's settings (HRunSettings): whoever
# makes or attaches the object hands it typed instead. Or a service of
# the system object looked up by its name, in a file the allowed list
# (scripts/runtime-direction-allowed.txt, lines "path count") does not name,
# or more often than the count it gives there. The list holds the wiring,
# the script-facing objects and the files not yet moved over; a count may
# only go down (lower it when a file loses calls).
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root" || exit 2
allowed="scripts/runtime-direction-allowed.txt"
[ -f "$allowed" ] || { echo "runtime direction: $allowed is missing" >&2; exit 2; }
FOLDERS="platform core objdb markup mailnet script system server app mailstore addressbook forms search maillogic commands batch installer program"
dirs=""
for f in $FOLDERS; do
  [ -d "$f" ] && dirs="$dirs $f"
done
[ -n "$dirs" ] || { echo "runtime direction: nothing to check"; exit 0; }
# The calls that go up, one match each. A service by name: the system
# object's own children that are services (the searches, the import
# managers, the command object), asked of a system object, or through the
# store registry's look-up.
SERVICES='(CustomerSearch|MailSearch|FormSearch|Import(Company|Person|Form|User|Post|Template)|Command|ViewIndex)'
PATTERN='GetLRSystem\(\)|GetGeneralSystem\(\)|(^|[^.>:A-Za-z_])GetSystem\(\)|GetServer\(\)|GetServerAs<|dynamic_cast<(const )?HGeneralServer|dynamic_cast<(const )?HLRSystem|dynamic_cast<(const )?HRunSettings|dynamic_cast<(const )?(HGeneralSystem|HLRServer|HSystem|HServer|HApplicationHooks)[ *&>]|FindServiceObject\(|(System\(\)|[Ss]ystem_?|m_system)(\.|->)(GetObject|GetChildObject)\("'"$SERVICES"'"'
grep -rHoE "$PATTERN" $dirs --include='*.h' --include='*.cpp' 2>/dev/null |
  sed 's/:.*//' | sort | uniq -c | awk '{ print $2, $1 }' > "${TMPDIR:-/tmp}/rtdir.$$"
awk -v list="$allowed" '
  BEGIN {
    while ((getline line < list) > 0) {
      if (line ~ /^[[:space:]]*(#|$)/) continue
      split(line, f, " ")
      limit[f[1]] = f[2] + 0
      total += f[2]
    }
  }
  {
    found += $2
    if (!($1 in limit)) {
      print "runtime direction: " $1 " reaches up " $2 " times and is not in the allowed list" > "/dev/stderr"
      bad = 1
    } else if ($2 > limit[$1]) {
      print "runtime direction: " $1 " reaches up " $2 " times, more than the " limit[$1] " allowed" > "/dev/stderr"
      bad = 1
    } else if ($2 < limit[$1]) {
      print "runtime direction: " $1 " is down to " $2 " (list says " limit[$1] "): lower its count"
    }
  }
  END {
    if (!bad) print "runtime direction: " found " calls up, none beyond the allowed " total
    exit bad
  }' "${TMPDIR:-/tmp}/rtdir.$$"
status=$?
rm -f "${TMPDIR:-/tmp}/rtdir.$$"
exit "$status"
