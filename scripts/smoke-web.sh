#!/bin/sh
# Starts the system the way the README's run command does and checks it
# through the web server: the demo page, the redirect after a POST, the
# administrator log-in, the system report download, the maintenance window
# and the scheduled routine that runs while it serves; then stops it.
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
port="${LR_SMOKE_PORT:-18$(( $$ % 900 + 100 ))}"
log="$root/build/smoke-web.log"
demo="$root/build/demo"
[ "$(id -u)" -eq 0 ] && demo=/var/tmp/lr-demo
demo="${LR_DEMO_DIR:-$demo}"
work="$(mktemp -d)"
touch "$work/started"
# Apache signals its whole process group when it stops: give it a session
# of its own so that this script and its caller are not in that group.
LR_PORT="$port" setsid "$root/scripts/run.sh" > "$log" 2>&1 < /dev/null &
runner=$!
stop() {
  pid_file="$root/build/demo-httpd/httpd.pid"
  [ -f "$pid_file" ] && kill "$(cat "$pid_file")" 2>/dev/null || true
  kill "$runner" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  rm -f "$demo/debug.ini" "$demo/lr/data/maint" "$demo/lr/data/admin" \
        "$demo/lr/page/SmokeAdmin.html" "$demo/lr/page/SmokeCheck.html" "$demo/lr/page/SmokeEcho.html"
  rm -rf "$work"
}
trap stop EXIT
fail() { echo "smoke-web: $*"; exit 1; }
base="http://127.0.0.1:$port/lr/lr.exe"
# A page of the smoke test's own: the program's version and an argument,
# written escaped.
echo_page="$demo/lr/page/SmokeEcho.html"
url="$base?page=SmokeEcho&text=%3Cb%3E"
i=0
write_echo() {
  [ -f "$echo_page" ] || { printf '<p>lr $System.Version</p>\n<p>$text</p>\n' > "$echo_page" && chmod 0644 "$echo_page"; }
}
# (the page folder exists once the run command has laid out the demo)
until [ -f "$demo/lr/page/Login.html" ] && write_echo && body="$(curl -fsS "$url" 2>/dev/null)"; do
  i=$((i + 1))
  if [ "$i" -ge 120 ]; then
    echo "smoke-web: no answer from $url"; cat "$log"; exit 1
  fi
  sleep 1
done
case "$body" in
  *"lr 5.4"*"&lt;b&gt;"*) ;;
  *) echo "smoke-web: unexpected page:"; echo "$body"; exit 1 ;;
esac

# The scheduled routine runs while the system is served: its first run, at
# the start, ends the day's routine log with the run's end.
routine_ran() {
  for day in "$demo"/lr/file/logs/task/*.log; do
    [ "$day" -nt "$work/started" ] && tail -n 1 "$day" | grep -q 'end: done' && return 0
  done
  return 1
}
i=0
until routine_ran; do
  i=$((i + 1))
  if [ "$i" -ge 60 ]; then
    echo "smoke-web: the scheduled routine did not run"; cat "$log"; exit 1
  fi
  sleep 0.5
done

# Files the web server's account must read.
own() { [ "$(id -u)" -eq 0 ] && chown www-data:www-data "$@" || true; }

# A form posted to an empty page goes back to the program by redirect.
answer="$(curl -sS -o /dev/null -D - -d page=E "$base" | tr -d '\r')"
case "$answer" in
  "HTTP/1.1 302 "*"Location: $base?"*) ;;
  *) fail "POST page=E answered: $answer" ;;
esac
printf '%s\n' "$answer" | grep -qx "Location: $base?" || fail "POST page=E went elsewhere: $answer"
code="$(curl -sS -L -o /dev/null -w '%{http_code}' -d page=E "$base")"
[ "$code" = 200 ] || fail "following the redirect ended in $code"

# The administrator log-in with the stored password "secret" (its MD5 in
# the administrator account file), then a page only the administrator may
# see.
printf 'object admin : Admin\n _md5=5ebe2294ecd0e0f08eab7690d2a6ee69\nend\n' > "$demo/lr/data/admin"
printf "'\$System.Access Admin\nadmin=\$System.IsLoginAdmin\n" > "$demo/lr/page/SmokeAdmin.html"
own "$demo/lr/data/admin" "$demo/lr/page/SmokeAdmin.html"
jar="$work/cookies"
before="$(curl -sS "$base?page=SmokeAdmin")"
case "$before" in *"admin=1"*) fail "the administrator page opened without a log-in" ;; esac
curl -sS -c "$jar" -b "$jar" -o /dev/null -d '_System=Admin&Password=secret&page=E' "$base"
after="$(curl -sS -c "$jar" -b "$jar" "$base?page=SmokeAdmin")"
case "$after" in *"admin=1"*) ;; *) fail "no administrator log-in: $after" ;; esac

# The system report as a download.
printf "'\$System.CheckData\n" > "$demo/lr/page/SmokeCheck.html"
own "$demo/lr/page/SmokeCheck.html"
curl -sS -D "$work/headers" -o "$work/report" "$base?page=SmokeCheck&ct=1"
# (the web server puts a blank after the colon of the program's header)
grep -q '^Content-Disposition: *attachment' "$work/headers" || fail "no download header: $(cat "$work/headers")"
dashes="----------------------------------------------------------------------"
grep -q "^$dashes$(printf '\r')\$" "$work/report" || fail "no dashed line ending in CR LF: $(cat "$work/report")"
grep -q "^Lumarind Version: 5.4.1 - 161031 - 50$(printf '\r')\$" "$work/report" || fail "no version line: $(cat "$work/report")"

# A maintenance window over midnight, at a request time pinned inside and
# outside it.
printf 'Maintenance : File\r\nsh=22sm=00eh=02em=00\r\nBack soon\r\n' > "$demo/lr/data/maint"
printf '[System]\r\nTimeStamp=tm.23.30.00\r\n' > "$demo/debug.ini"
own "$demo/lr/data/maint" "$demo/debug.ini"
curl -sS -D "$work/headers" -o /dev/null "$base?page=SmokeEcho"
grep -q '^X-Korvel-Error: 10105' "$work/headers" || fail "no maintenance error at 23:30: $(cat "$work/headers")"
printf '[System]\r\nTimeStamp=tm.10.00.00\r\n' > "$demo/debug.ini"
body="$(curl -fsS "$base?page=SmokeEcho")" || fail "no page at 10:00"
case "$body" in *"lr 5.4"*) ;; *) fail "unexpected page at 10:00: $body" ;; esac

echo "smoke-web: the demo is served through CGI on port $port: redirect, administrator log-in, report, maintenance window and the scheduled routine work"
