#!/bin/sh
# Sets up the machine, builds lr and runs it. Until the web front exists
# running the system means asking it for its build number.
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/plain"
"$root/build/plain/lr" -v
echo
