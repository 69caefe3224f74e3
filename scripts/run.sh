#!/bin/sh
# Sets up the machine, builds the lr program (only it) and serves it as a CGI
# program through Apache on http://127.0.0.1:${LR_PORT:-8080}/lr/lr.exe, with a
# demo installation in LR_DEMO_DIR (build/demo by default, /var/tmp/lr-demo
# when run as root). While it serves, the scheduled routine ("lr -x Task")
# runs once at the start and then at second 0 of every minute, as the
# shipped systemd timer runs it in an installation. Runs in the foreground
# until interrupted; the routine stops with the web server.
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
LR_TARGETS=lr_installed "$root/scripts/build.sh" "$root/build/plain"

port="${LR_PORT:-8080}"
demo="$root/build/demo"
httpd="$root/build/demo-httpd"
user="$(id -un)"; group="$(id -gn)"
if [ "$(id -u)" -eq 0 ]; then
  # Apache refuses to serve as root; the CGI processes then run as www-data,
  # which must own the demo data and reach it: the checkout may lie below a
  # directory only root can enter.
  user=www-data; group=www-data
  demo=/var/tmp/lr-demo
fi
demo="${LR_DEMO_DIR:-$demo}"
# The set-up's messages now, the passwords it generated (shown only on the
# first run) with the address at the very end.
setup="$("$root/scripts/make-demo.sh" "$root/build/plain/installed/lr" "$demo")" || { printf '%s\n' "$setup"; exit 1; }
printf '%s\n' "$setup" | grep -v 'password' || true
[ "$(id -u)" -eq 0 ] && chown -R www-data:www-data "$demo"
"$root/scripts/write-httpd-conf.sh" "$httpd" "$demo" "$port" "$user" "$group"

# The routine as the web server's account runs the program, with the
# environment a CGI request gets. What it did goes to its day's log; what it
# prints (nothing unless it fails) goes to task.log.
task_log="$demo/lr/tmp/task.log"
day_logs="$demo/lr/file/logs/task"
task() {
  if [ "$(id -u)" -eq 0 ]; then
    env -i PATH="$PATH" X_KORVEL_LUMARIND_USER_DIR="$demo" \
      setpriv --reuid=www-data --regid=www-data --init-groups sh -c 'umask 007; exec "$0" -x Task' "$demo/lr.exe"
  else
    (umask 007; env -i PATH="$PATH" X_KORVEL_LUMARIND_USER_DIR="$demo" "$demo/lr.exe" -x Task)
  fi >> "$task_log" 2>&1 || echo "run.sh: the scheduled routine failed (see $task_log and $day_logs/)" >&2
}
(
  trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM INT
  sleeper=""
  task
  while :; do
    sleep $((60 - $(date +%s) % 60)) & sleeper=$!
    wait "$sleeper"
    task
  done
) &
routine=$!

/usr/sbin/apache2 -f "$httpd/httpd.conf" -DFOREGROUND &
server=$!
# A routine run in progress finishes on its own; the loop ends after it.
stop() {
  trap - INT TERM EXIT
  kill "$routine" 2>/dev/null || true
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap 'stop; exit 0' INT TERM
trap stop EXIT

i=0
until curl -fsS -o /dev/null "http://127.0.0.1:$port/lr/lr.exe" 2>/dev/null; do
  kill -0 "$server" 2>/dev/null || { echo "run.sh: Apache did not start (see $httpd/error.log)" >&2; exit 1; }
  i=$((i + 1)); [ "$i" -lt 100 ] || { echo "run.sh: no answer on port $port (see $httpd/error.log)" >&2; exit 1; }
  sleep 0.1
done
rule="========================================================================"
{
  echo "$rule"
  echo "  lr is served on http://127.0.0.1:$port/lr/lr.exe (also /lr/lr.cgi); Ctrl-C stops it"
  echo "  users log in at http://127.0.0.1:$port/lr/lr.exe (the demo account: demo)"
  echo "  the administrator at http://127.0.0.1:$port/lr/lr.exe?page=LoginAdmin"
  passwords="$(printf '%s\n' "$setup" | grep 'password' | sed 's/^make-demo: /  /')" || true
  if [ -n "$passwords" ]; then
    printf '%s\n' "$passwords"
  else
    echo "  (passwords: LR_ADMIN_PASSWORD and LR_DEMO_PASSWORD, else those shown on the first run)"
  fi
  echo "  the scheduled routine runs every minute (its log: $day_logs/YYYYMMDD.log)"
  echo "$rule"
}
wait "$server" || true
