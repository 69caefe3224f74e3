#!/bin/sh
# run.sh <lr binary> <output folder>: lays out a temporary installation with
# the project's pages, serves it through Apache on a free port as the run
# command does, and drives it in headless Chromium. Screenshots of every
# step land in <output folder>/screenshots.
set -e
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
lr="$1"; out="$2"
[ -x /usr/bin/chromium ] || { echo "browser: /usr/bin/chromium is missing (scripts/setup.sh installs it)"; exit 1; }
[ -d "$here/node_modules/puppeteer-core" ] || { echo "browser: puppeteer-core is missing (scripts/setup.sh installs it)"; exit 1; }
rm -rf "$out/screenshots"; mkdir -p "$out"
# Apache refuses to run as root and then serves as www-data, which must
# reach the installation: it lives below /var/tmp, not below the checkout.
user="$(id -un)"; group="$(id -gn)"
if [ "$(id -u)" -eq 0 ]; then user=www-data; group=www-data; fi
work="$(mktemp -d /var/tmp/lr-browser.XXXXXX)"
chmod 0755 "$work"
httpd="$work/httpd"
stop() {
  sh "$here/mail-servers.sh" stop "$work/mail" 2>/dev/null || true
  [ -f "$httpd/httpd.pid" ] && kill "$(cat "$httpd/httpd.pid")" 2>/dev/null || true
  [ -n "$apache" ] && wait "$apache" 2>/dev/null || true
  rm -rf "$work"
}
apache=""
trap stop EXIT
password="browser-$(head -c 9 /dev/urandom | base64 | tr '+/' '-_')"
LR_DEMO_DATA=0 LR_ADMIN_PASSWORD="$password" "$root/scripts/make-demo.sh" "$lr" "$work/lr" > "$out/make-demo.log"
[ "$(id -u)" -eq 0 ] && chown -R www-data:www-data "$work/lr"
# A free port for a daemon, below the kernel's range for outgoing connections
# (the other tests' clients), so that nothing takes it before the daemon binds.
free_port() {
  python3 - <<'PY'
import random, socket
for _ in range(200):
    port = random.randint(20000, 32000)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
PY
}
port="$(free_port)"
"$root/scripts/write-httpd-conf.sh" "$httpd" "$work/lr" "$port" "$user" "$group"
# Its own session: Apache signals its process group when it stops.
setsid /usr/sbin/apache2 -f "$httpd/httpd.conf" -DFOREGROUND > "$out/apache.log" 2>&1 < /dev/null &
apache=$!
i=0
until curl -fs -o /dev/null "http://127.0.0.1:$port/"; do
  i=$((i + 1))
  [ "$i" -lt 50 ] || { echo "browser: Apache did not answer"; cat "$out/apache.log" "$httpd/error.log"; exit 1; }
  sleep 0.2
done
status=0
LR_BASE="http://127.0.0.1:$port/lr" LR_ADMIN_PASSWORD="$password" LR_SHOTS="$out/screenshots" LR_DIR="$work/lr" \
  node "$here/pages.test.mjs" || status=$?
# The mail road, against a private Postfix and Dovecot.
smtp="$(free_port)"; imap="$(free_port)"
box_password="box-$(head -c 9 /dev/urandom | base64 | tr '+/' '-_')"
sh "$here/mail-servers.sh" start "$work/mail" "$smtp" "$imap" box "$box_password" example.test
LR_BASE="http://127.0.0.1:$port/lr" LR_ADMIN_PASSWORD="$password" LR_SHOTS="$out/screenshots" LR_DIR="$work/lr" \
  LR_SMTP_PORT="$smtp" LR_IMAP_PORT="$imap" LR_MAILDIR="$work/mail/mail/box" LR_BOX_USER=box LR_BOX_PASSWORD="$box_password" \
  node "$here/mail-road.test.mjs" || status=$?
# Each further road (one file per subsystem, "*.road.mjs") runs against the
# same installation and mail servers.
for road in "$here"/*.road.mjs; do
  [ -f "$road" ] || continue
  LR_BASE="http://127.0.0.1:$port/lr" LR_ADMIN_PASSWORD="$password" LR_SHOTS="$out/screenshots" LR_DIR="$work/lr" \
    LR_SMTP_PORT="$smtp" LR_IMAP_PORT="$imap" LR_MAILDIR="$work/mail/mail/box" LR_BOX_USER=box LR_BOX_PASSWORD="$box_password" \
    LR_PROGRAM="$lr" node "$road" || status=$?
done
if [ "$status" -ne 0 ]; then
  echo "-- Apache error log"; tail -20 "$httpd/error.log"
  echo "-- Postfix log"; tail -20 "$work/mail/postfix.log" 2>/dev/null || true
  echo "-- Dovecot log"; tail -20 "$work/mail/dovecot/dovecot.log" 2>/dev/null || true
fi
exit "$status"
