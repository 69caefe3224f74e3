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
[ -f "$demo/htdocs/index.html" ] || printf '<!DOCTYPE html>\n<p><a href="/lr/lr.cgi?page=index">lr</a></p>\n' > "$demo/htdocs/index.html"
# A first page: http://<host>/lr/lr.cgi?page=index shows the request's
# arguments and links to itself with a few more.
[ -f "$demo/lr/page/index.html" ] || cat > "$demo/lr/page/index.html" <<'EOF'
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
<p><a href="lr.cgi?page=index&amp;text=Hello%2C+%3Cworld%3E+%26+friends&amp;item=one&amp;item=two">Try it with arguments</a></p>
</body></html>
EOF
