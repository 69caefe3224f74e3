#!/bin/sh
# make-demo.sh <lr binary> <dir>: lays out a demo installation: the program
# as "lr.cgi" with its "lr.ini", and the user data directory beside it.
set -e
lr="$1"; demo="$2"
umask 007
mkdir -p "$demo/htdocs" "$demo/lr/data/transaction" "$demo/lr/tmp" "$demo/lr/session" \
         "$demo/lr/page" "$demo/lr/file" "$demo/sched/dynamic"
cp "$lr" "$demo/lr.cgi"
chmod 0750 "$demo/lr.cgi"
[ -f "$demo/lr.ini" ] || printf '[Server]\r\n' > "$demo/lr.ini"
[ -f "$demo/htdocs/index.html" ] || printf '<!DOCTYPE html>\n<p><a href="/lr/lr.cgi">lr</a></p>\n' > "$demo/htdocs/index.html"
