#!/bin/sh
# run.sh <lr binary>: serves a temporary installation through Apache with the
# configuration scripts/write-httpd-conf.sh writes (the run command's), and
# checks what a public server must hold: while 300 clients each hold a
# connection open with half a header line sent, a normal request is still
# answered within 2 s; and a client's Host header never becomes the base of
# the program's redirects.
set -e
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
lr="$1"
user="$(id -un)"; group="$(id -gn)"
if [ "$(id -u)" -eq 0 ]; then user=www-data; group=www-data; fi
work="$(mktemp -d /var/tmp/lr-httpd.XXXXXX)"
chmod 0755 "$work"
httpd="$work/httpd"
apache=""
stop() {
  [ -f "$httpd/httpd.pid" ] && kill "$(cat "$httpd/httpd.pid")" 2>/dev/null || true
  [ -n "$apache" ] && wait "$apache" 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
fail() { echo "httpd: $*"; [ -f "$httpd/error.log" ] && tail -20 "$httpd/error.log"; exit 1; }
LR_DEMO_DATA=0 LR_ADMIN_PASSWORD="httpd-$$" "$root/scripts/make-demo.sh" "$lr" "$work/lr" > "$work/make-demo.log" ||
  { cat "$work/make-demo.log"; fail "the installation could not be made"; }
[ "$(id -u)" -eq 0 ] && chown -R www-data:www-data "$work/lr"
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
"$root/scripts/write-httpd-conf.sh" "$httpd" "$work/lr" "$port" "$user" "$group"
setsid /usr/sbin/apache2 -f "$httpd/httpd.conf" -DFOREGROUND > "$work/apache.log" 2>&1 < /dev/null &
apache=$!
i=0
until curl -fs -o /dev/null "http://127.0.0.1:$port/"; do
  i=$((i + 1)); [ "$i" -lt 50 ] || { cat "$work/apache.log"; fail "Apache did not answer"; }
  sleep 0.2
done
base="http://127.0.0.1:$port/lr/lr.exe"

# The program's redirect after a POST names the server's own address,
# whatever Host the client sent.
for host in evil.example "evil.example:$port" "127.0.0.1:$port"; do
  location="$(curl -sS -o /dev/null -D - -H "Host: $host" -d page=E "$base" | tr -d '\r' | sed -n 's/^Location: //p')"
  [ "$location" = "$base?" ] || fail "with Host: $host the redirect went to '$location'"
done

python3 "$here/slow_clients.py" 127.0.0.1 "$port" 300 "/lr/lr.exe" || fail "slow clients kept a normal request waiting"
echo "httpd: redirects keep the server's name; 300 slow clients leave room for a normal request"
