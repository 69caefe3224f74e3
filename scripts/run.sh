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
mkdir -p "$httpd"

modules=/usr/lib/apache2/modules
cat > "$httpd/httpd.conf" <<CONF
ServerRoot "$httpd"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$httpd/httpd.pid"
ErrorLog "$httpd/error.log"
LogFormat "%h %t \"%r\" %>s %b" common
CustomLog "$httpd/access.log" common
User $user
Group $group
LoadModule mpm_prefork_module $modules/mod_mpm_prefork.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule alias_module $modules/mod_alias.so
LoadModule cgi_module $modules/mod_cgi.so
LoadModule env_module $modules/mod_env.so
LoadModule dir_module $modules/mod_dir.so
DirectoryIndex index.html
DocumentRoot "$demo/htdocs"
<Directory />
  Require all denied
</Directory>
<Directory "$demo/htdocs">
  Require all granted
</Directory>
# The program's own URLs (redirects, downloads) name it "lr.exe"; a path
# after the name reaches it as PATH_INFO.
ScriptAlias /lr/lr.exe "$demo/lr.exe"
<Files "lr.exe">
  Require all granted
</Files>
SetEnv X_KORVEL_LUMARIND_USER_DIR "$demo"
CONF

echo "lr is served on http://127.0.0.1:$port/lr/lr.exe (Ctrl-C stops it)"
exec /usr/sbin/apache2 -f "$httpd/httpd.conf" -DFOREGROUND
