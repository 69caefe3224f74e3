#!/bin/sh
# Starts the system the way the README's run command does, asks the web
# server for the demo page through CGI and checks the answer; then stops it.
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
port="${LR_SMOKE_PORT:-18$(( $$ % 900 + 100 ))}"
log="$root/build/smoke-web.log"
# Apache signals its whole process group when it stops: give it a session
# of its own so that this script and its caller are not in that group.
LR_PORT="$port" setsid "$root/scripts/run.sh" > "$log" 2>&1 < /dev/null &
runner=$!
stop() {
  pid_file="$root/build/demo-httpd/httpd.pid"
  [ -f "$pid_file" ] && kill "$(cat "$pid_file")" 2>/dev/null || true
  kill "$runner" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
}
trap stop EXIT
url="http://127.0.0.1:$port/lr/lr.cgi?page=index&text=%3Cb%3E"
i=0
until body="$(curl -fsS "$url" 2>/dev/null)"; do
  i=$((i + 1))
  if [ "$i" -ge 120 ]; then
    echo "smoke-web: no answer from $url"; cat "$log"; exit 1
  fi
  sleep 1
done
case "$body" in
  *"lr 5.4"*"&lt;b&gt;"*) echo "smoke-web: the demo page is served through CGI on port $port" ;;
  *) echo "smoke-web: unexpected page:"; echo "$body"; exit 1 ;;
esac
