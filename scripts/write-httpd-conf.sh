#!/bin/sh
# write-httpd-conf.sh <httpd dir> <installation dir> <port> <user> <group>:
# writes the Apache configuration that serves an installation made by
# make-demo.sh as a CGI program on 127.0.0.1:<port>.
set -e
httpd="$1"; demo="$2"; port="$3"; user="$4"; group="$5"
modules=/usr/lib/apache2/modules
mkdir -p "$httpd"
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
# The program's own URLs (redirects, downloads) name it "lr.exe"; "lr.cgi"
# is the same program under the name CGI set-ups expect. A path after the
# name reaches it as PATH_INFO.
ScriptAlias /lr/lr.exe "$demo/lr.exe"
ScriptAlias /lr/lr.cgi "$demo/lr.exe"
<Files "lr.exe">
  Require all granted
</Files>
SetEnv X_KORVEL_LUMARIND_USER_DIR "$demo"
CONF
