#!/bin/sh
# make-demo.sh <lr binary> <dir>: lays out a demo installation: the program
# as "lr.exe" with its "lr.ini", the user data directory beside it, and the
# system database at the program's data version, made by the program itself
# (a set-up page run once as a POST request).
set -e
lr="$1"; demo="$2"
umask 007
mkdir -p "$demo/htdocs" "$demo/lr/data/transaction" "$demo/lr/tmp" "$demo/lr/session" \
         "$demo/lr/page" "$demo/lr/file" "$demo/sched/dynamic"
rm -f "$demo/lr.cgi"
cp "$lr" "$demo/lr.exe"
chmod 0750 "$demo/lr.exe"
[ -f "$demo/lr.ini" ] || printf '[Server]\r\n' > "$demo/lr.ini"
[ -f "$demo/htdocs/index.html" ] || printf '<!DOCTYPE html>\n<p><a href="/lr/lr.exe?page=index">lr</a></p>\n' > "$demo/htdocs/index.html"
# A first page: http://<host>/lr/lr.exe?page=index shows the request's
# arguments and links to itself with a few more.
[ -f "$demo/lr/page/index.html" ] || cat > "$demo/lr/page/index.html" <<'PAGE'
<!DOCTYPE html>
<html><head><meta charset="UTF-8"><title>lr</title></head>
<body>
<h1>lr $System.Version</h1>
<table>
<tr><th>page</th><td>$page</td></tr>
<tr><th>text</th><td>$text</td></tr>
<tr><th>Date</th><td>$Date</td></tr>
</table>
'if $item
<ul>
'for each $v in $item
<li>$v</li>
'next
</ul>
'else
<p>No "item" arguments.</p>
'endif
<p><a href="lr.exe?page=index&amp;text=Hello%2C+%3Cworld%3E+%26+friends&amp;item=one&amp;item=two">Try it with arguments</a></p>
</body></html>
PAGE
# The system's own pages and their style sheet, where the pages' CSS_PATH
# ("/krlr540/html/css") finds it. They are the project's: a fresh copy
# replaces the installed one.
root="$(cd "$(dirname "$0")/.." && pwd)"
cp "$root"/pages/*.html "$demo/lr/page/"
mkdir -p "$demo/htdocs/krlr540/html/css"
cp "$root/pages/lr.css" "$demo/htdocs/krlr540/html/css/lr.css"
# An empty page: a form posted to it goes back to the program by redirect.
[ -f "$demo/lr/page/E.html" ] || : > "$demo/lr/page/E.html"

# The user database (with its groupware link record "Connect") and the
# system root at the data version this program reads. The set-up page runs
# in the restore mode (the only request the data version check lets through
# before there is data) and gives itself the right to write both databases,
# which the first such request creates. It changes nothing when they exist
# already, and is removed again.
setup="$demo/lr/page/DemoSetUp.html"
cat > "$setup" <<'PAGE'
'$System.ChangeDatabaseMode user rw
'$System.ChangeDatabaseMode lr rw
'set $connect = $System.Connect
'set $root = $lr
'if $root
'else
'set $root = $System.CreateObject Object lr
'$System.SetObject $root lr lr
'$root.Version = 50
'endif
PAGE
body='page=DemoSetUp&_RestoreMode=1'
printf '%s' "$body" | env -i PATH="$PATH" REQUEST_METHOD=POST CONTENT_TYPE=application/x-www-form-urlencoded \
  CONTENT_LENGTH="${#body}" X_KORVEL_LUMARIND_USER_DIR="$demo" "$demo/lr.exe" > /dev/null
rm -f "$setup"
rm -rf "$demo/lr/page/binary"
for db in user lr; do
  [ -f "$demo/lr/data/$db.odbx" ] || { echo "make-demo: the $db database was not made"; exit 1; }
done

# A fresh installation gets an administrator password: LR_ADMIN_PASSWORD,
# else a generated one that is printed here once. It goes where the program
# keeps it, the administrator account file (the MD5 digest of the
# password). An existing file is left alone, also one whose password an
# administrator removed on purpose.
admin="$demo/lr/data/admin"
if [ ! -e "$admin" ]; then
  password="${LR_ADMIN_PASSWORD:-}"
  generated=0
  if [ -z "$password" ]; then
    password="$(head -c 15 /dev/urandom | base64 | tr '+/' '-_')"
    generated=1
  fi
  digest="$(printf '%s' "$password" | md5sum | cut -d' ' -f1)"
  printf 'object admin : Admin\n _md5=%s\nend\n' "$digest" > "$admin.new.$$"
  mv "$admin.new.$$" "$admin"
  if [ "$generated" -eq 1 ]; then
    echo "make-demo: the administrator password is $password (shown only now; set LR_ADMIN_PASSWORD to choose one)"
  fi
fi
