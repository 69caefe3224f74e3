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
[ -f "$demo/htdocs/index.html" ] || printf '<!DOCTYPE html>\n<p><a href="/lr/lr.exe">lr</a></p>\n' > "$demo/htdocs/index.html"
# The system's own pages and their style sheet, where the pages' CSS_PATH
# ("/krlr540/html/css") finds it. They are the project's: a fresh copy
# replaces the installed one.
root="$(cd "$(dirname "$0")/.." && pwd)"
cp "$root"/pages/*.html "$demo/lr/page/"
mkdir -p "$demo/htdocs/krlr540/html/css"
cp "$root/pages/lr.css" "$root/pages/lr.js" "$demo/htdocs/krlr540/html/css/"
# The images the pages and the system's own fragments show.
mkdir -p "$demo/htdocs/krlr540/image"
cp "$root"/pages/image/* "$demo/htdocs/krlr540/image/"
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
printf '%s' "$body" | env -i PATH="$PATH" REQUEST_METHOD=POST QUERY_STRING= CONTENT_TYPE=application/x-www-form-urlencoded \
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

# Requests as the web server runs them, for the set-up steps below that
# go through the system's own administration pages.
cookie=""
# cgi <method> <body or query>: one request as the web server runs it;
# prints the whole response.
cgi() {
  if [ "$1" = POST ]; then
    printf '%s' "$2" | env -i PATH="$PATH" REQUEST_METHOD=POST QUERY_STRING= CONTENT_TYPE=application/x-www-form-urlencoded \
      CONTENT_LENGTH="${#2}" HTTP_COOKIE="$cookie" SCRIPT_NAME=/lr/lr.exe SERVER_NAME=127.0.0.1 SERVER_PORT=80 \
      REMOTE_ADDR=127.0.0.1 X_KORVEL_LUMARIND_USER_DIR="$demo" "$demo/lr.exe"
  else
    env -i PATH="$PATH" REQUEST_METHOD=GET QUERY_STRING="$2" HTTP_COOKIE="$cookie" SCRIPT_NAME=/lr/lr.exe \
      SERVER_NAME=127.0.0.1 SERVER_PORT=80 REMOTE_ADDR=127.0.0.1 X_KORVEL_LUMARIND_USER_DIR="$demo" "$demo/lr.exe"
  fi
}
enc() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote_plus(sys.argv[1]), end="")' "$1"; }
ticket() { sed -n 's/.*name="CSRFTicket" value="\([^"]*\)".*/\1/p' | head -n 1; }
fail() { echo "make-demo: the demo content was not made: $1"; exit 1; }

# On a fresh installation the administrator logs in once: the demo lets
# users log in by typing their account (the login method 1) rather than
# picking their name from a list, the installation's default.
if [ -n "${password:-}" ]; then
  login="$(cgi POST "_System=Admin&Password=$(enc "$password")&page=SystemAdmin")"
  cookie="$(printf '%s' "$login" | sed -n 's/^Set-Cookie: \(LRSESSID=[^;]*\).*/\1/p' | tr -d '\r' | head -n 1)"
  [ -n "$cookie" ] || { echo "make-demo: the administrator log-in failed"; exit 1; }
  t="$(cgi GET page=AdminSystemSettings | ticket)"
  cgi POST "page=AdminSystemSettings&act=login&rw=1&CSRFTicket=$t&LoginMethod=1" > /dev/null
  cgi GET page=Login | grep -q 'id="account"' || { echo "make-demo: the log-in method was not set"; exit 1; }
fi

# Demo content, made once on a fresh installation whose administrator
# password is known here: a workspace with a mail application, a user and
# the sample mails of scripts/demo-mail. It goes through the system's own
# administration pages, as the administrator would in a browser, and
# through the mail import of the batch tool. LR_DEMO_DATA=0 skips it.
marker="$demo/lr/data/demo-content"
if [ "${LR_DEMO_DATA:-1}" = 1 ] && [ -n "${password:-}" ] && [ ! -e "$marker" ]; then
  t="$(cgi GET page=AdminWorkSpaces | ticket)"
  cgi POST "page=AdminWorkSpaces&act=add&rw=1&CSRFTicket=$t&Name=$(enc 'デモ')" >> "$demo/lr/tmp/demo-setup.log"
  wid="$(cgi GET page=AdminWorkSpaces | sed -n 's/.*id="ws-\([0-9]*\)".*/\1/p' | tail -n 1)"
  [ -n "$wid" ] || fail "no workspace"
  # A new workspace comes with a mail application; the demo names it.
  aid="$(cgi GET page=AdminWorkSpaces | sed -n "s/.*page=AdminMail&amp;WID=$wid&amp;ID=\([0-9]*\).*/\1/p" | head -n 1)"
  [ -n "$aid" ] || fail "no mail application"
  cgi POST "page=AdminMail&act=rename&rw=1&CSRFTicket=$t&WID=$wid&ID=$aid&Icon=1&Name=$(enc 'サポート窓口')" >> "$demo/lr/tmp/demo-setup.log"
  # The application receives every minute: the scheduled routine (which the
  # run command starts every minute) fetches the mail of each receive
  # account added later, without anyone pressing 受信. A page of the set-up's
  # own sets the interval through the application's command, as the
  # administrator; it is removed again.
  receive_page="$demo/lr/page/DemoReceive.html"
  cat > "$receive_page" <<'PAGE'
'if $System.IsLoginAdmin
'if $System.IsPostNoCSRF
'$Command.Mail.SetAutoReceive
'endif
'endif
'for each $ws in $lr.WorkSpaces
'for each $a in $ws.Mails
'if $a.id == $ID
receive=$a.Receive;
'endif
'next
'next
PAGE
  cgi POST "page=DemoReceive&rw=1&CSRFTicket=$t&ID=$aid&Receive=1" > "$demo/lr/tmp/demo-receive.log"
  rm -f "$receive_page" "$demo/lr/page/binary/DemoReceive.cbs"
  grep -q 'receive=1;' "$demo/lr/tmp/demo-receive.log" || fail "no receive interval"
  user_password="${LR_DEMO_PASSWORD:-$(head -c 9 /dev/urandom | base64 | tr '+/' '-_')}"
  cgi POST "page=AdminUsers&act=add&rw=1&CSRFTicket=$t&LastName=$(enc 'デモ')&FirstName=$(enc 'ユーザー')&Account=demo&Mail=demo%40example.com&Password=$(enc "$user_password")&Retype=$(enc "$user_password")" >> "$demo/lr/tmp/demo-setup.log"
  cgi GET page=AdminUsers | grep -q '<td>demo</td>' || fail "no demo user"
  # The sample mails go into the application's import folder; the batch
  # tool stores them as received mails.
  mkdir -p "$demo/lr/import/mr"
  cp "$root"/scripts/demo-mail/*.eml "$demo/lr/import/mr/"
  if env -i PATH="$PATH" X_KORVEL_LUMARIND_USER_DIR="$demo" "$demo/lr.exe" -x Mail -id "$aid" > "$demo/lr/tmp/demo-import.log" 2>&1; then
    echo "make-demo: imported the sample mails into the demo mail application"
  else
    echo "make-demo: the sample mails were not imported (see $demo/lr/tmp/demo-import.log); they wait in $demo/lr/import/mr"
  fi
  printf 'WID=%s\nAID=%s\n' "$wid" "$aid" > "$marker"
  echo "make-demo: demo user: account demo, password $user_password (shown only now; set LR_DEMO_PASSWORD to choose one)"
fi
