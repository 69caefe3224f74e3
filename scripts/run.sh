#!/bin/sh
# Sets up the machine, builds lr and serves it as a CGI program through
# Apache on http://127.0.0.1:${LR_PORT:-8080}/lr/lr.exe, with a demo user data
# directory under build/demo (/var/tmp/lr-demo when run as root). Runs in the
# foreground until interrupted.
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/plain"

port="${LR_PORT:-8080}"
demo="$root/build/demo"
httpd="$root/build/demo-httpd"
user="$(id -un)"; group="$(id -gn)"
if [ "$(id -u)" -eq 0 ]; then
  # Apache refuses to serve as root; the CGI processes then run as www-data,
  # which must own the demo data and reach it: the checkout may lie below a
  # directory only root can enter.
  user=www-data; group=www-data
  demo="${LR_DEMO_DIR:-/var/tmp/lr-demo}"
fi
"$root/scripts/make-demo.sh" "$root/build/plain/lr" "$demo"
[ "$(id -u)" -eq 0 ] && chown -R www-data:www-data "$demo"
"$root/scripts/write-httpd-conf.sh" "$httpd" "$demo" "$port" "$user" "$group"

echo "lr is served on http://127.0.0.1:$port/lr/lr.exe and /lr/lr.cgi (Ctrl-C stops it)"
echo "  users log in at http://127.0.0.1:$port/lr/lr.exe (the demo account: demo)"
echo "  the administrator at http://127.0.0.1:$port/lr/lr.exe?page=LoginAdmin"
echo "  (both passwords are printed above on the first run only)"
exec /usr/sbin/apache2 -f "$httpd/httpd.conf" -DFOREGROUND
