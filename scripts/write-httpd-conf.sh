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
# The program builds its redirects and links from the server's own name
# (SERVER_NAME, SERVER_PORT): with UseCanonicalName On they are this name
# and port, never what a client's Host header says.
ServerName 127.0.0.1:$port
UseCanonicalName On
Listen 127.0.0.1:$port
PidFile "$httpd/httpd.pid"
ErrorLog "$httpd/error.log"
LogFormat "%h %t \"%r\" %>s %b" common
CustomLog "$httpd/access.log" common
User $user
Group $group
# The event worker model: a connection waiting between requests holds no
# thread, and a client that sends its request slowly holds one thread of
# many, not a whole process. CGI programs run through the CGI daemon
# (mod_cgid), as a threaded model needs.
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule reqtimeout_module $modules/mod_reqtimeout.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule alias_module $modules/mod_alias.so
LoadModule cgid_module $modules/mod_cgid.so
LoadModule env_module $modules/mod_env.so
LoadModule dir_module $modules/mod_dir.so
DirectoryIndex index.html
ScriptSock "$httpd/cgid.sock"
# Enough threads from the start that a burst of a few hundred slow clients
# leaves room for the others (Apache adds processes only step by step, a
# few a second), and a ceiling that bounds the memory.
StartServers 6
ServerLimit 16
ThreadsPerChild 64
MaxRequestWorkers 1024
MinSpareThreads 128
MaxSpareThreads 512
# A client gets 10 s for its request line and headers (up to 20 s while it
# keeps sending 500 bytes a second) and 20 s for the first byte of its body,
# then must keep sending at 500 bytes a second; one that holds a connection
# open without sending is dropped.
RequestReadTimeout handshake=5 header=10-20,MinRate=500 body=20,MinRate=500
Timeout 60
KeepAlive On
KeepAliveTimeout 5
MaxKeepAliveRequests 100
LimitRequestFields 100
LimitRequestFieldSize 8190
LimitRequestLine 8190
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
