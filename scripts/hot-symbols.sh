#!/bin/sh
# hot-symbols.sh [lr binary] [output]: writes the functions the program
# runs for the common requests of a demo installation (the log-in page, a
# log-in, the start page, a mail list and a mail view), in the order of
# their first use, then the variables and constants they use, one symbol a
# line. The link of the program lays them out side by side
# (program/CMakeLists.txt), so that a request touches few pages of code and
# data. Defaults: build/plain/lr and program/hot-symbols.txt.
# Needs valgrind (its "lackey" tool traces the code run and the memory
# used) and python3.
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
lr="${1:-$root/build/plain/lr}"
out="${2:-$root/program/hot-symbols.txt}"
[ -x "$lr" ] || { echo "hot-symbols: no program $lr" >&2; exit 1; }
command -v valgrind > /dev/null 2>&1 || { echo "hot-symbols: valgrind is missing" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
demo="$work/demo"
password="hot-$(head -c 9 /dev/urandom | base64 | tr '+/' '-_')"
LR_ADMIN_PASSWORD="admin-$password" LR_DEMO_PASSWORD="$password" \
  "$root/scripts/make-demo.sh" "$lr" "$demo" > "$work/make-demo.log" 2>&1 ||
  { cat "$work/make-demo.log" >&2; exit 1; }
program="$demo/lr.exe"
cgi_env() {
  env -i PATH="$PATH" SERVER_NAME=127.0.0.1 SERVER_PORT=80 REMOTE_ADDR=127.0.0.1 SCRIPT_NAME=/lr/lr.exe \
    X_KORVEL_LUMARIND_USER_DIR="$demo" "$@"
}
# trace <name> <env...>: one request under lackey; the blocks it runs, in
# order, go to <name>.trace (not chased into the functions they call, so
# that every function called starts a block of its own). The first request
# of a page may do one-off work (a template compiled): each is asked once
# untraced first. A request without a body also gets its memory accesses
# traced, to <name>.data (a log-in's password hash would make that trace
# huge, and its data are those of the other requests).
n=0
trace() {
  name="$1"; shift
  n=$((n + 1))
  cgi_env "$@" "$program" < "$work/body" > "$work/$name.out" 2>/dev/null || true
  cgi_env "$@" valgrind --tool=lackey --trace-superblocks=yes --vex-guest-chase=no --log-file="$work/$n-$name.trace" \
    "$program" < "$work/body" > "$work/$name.out"
  if [ ! -s "$work/body" ]; then
    cgi_env "$@" valgrind --tool=lackey --trace-mem=yes --log-file="$work/$n-$name.data" \
      "$program" < "$work/body" > /dev/null
  fi
}
: > "$work/body"
trace login-page REQUEST_METHOD=GET QUERY_STRING=
body="_System=Login&_Login=1&page=index&_Account=demo&Password=$password"
printf '%s' "$body" > "$work/body"
cgi_env REQUEST_METHOD=POST QUERY_STRING= CONTENT_TYPE=application/x-www-form-urlencoded \
  CONTENT_LENGTH="${#body}" "$program" < "$work/body" > "$work/login.out"
cookie="$(sed -n 's/^Set-Cookie: \(LRSESSID=[^;]*\).*/\1/p' "$work/login.out" | tr -d '\r' | head -n 1)"
[ -n "$cookie" ] || { echo "hot-symbols: the demo user could not log in" >&2; exit 1; }
trace log-in REQUEST_METHOD=POST QUERY_STRING= CONTENT_TYPE=application/x-www-form-urlencoded \
  CONTENT_LENGTH="${#body}"
: > "$work/body"
trace start REQUEST_METHOD=GET QUERY_STRING=page=index HTTP_COOKIE="$cookie"
# The first mail application of the start page, and the first mail of its list.
link() { grep -o "href=\"lr.exe?page=$1[^\"]*\"" "$2" | head -n 1 | sed 's/^href="lr.exe?//; s/"$//; s/&amp;/\&/g'; }
list="$(link MailIndex "$work/start.out")"
[ -n "$list" ] || { echo "hot-symbols: the start page shows no mail application" >&2; exit 1; }
trace mail-list REQUEST_METHOD=GET QUERY_STRING="$list" HTTP_COOKIE="$cookie"
view="$(link MailView "$work/mail-list.out")"
[ -n "$view" ] || { echo "hot-symbols: the mail list shows no mail" >&2; exit 1; }
trace mail-view REQUEST_METHOD=GET QUERY_STRING="$view" HTTP_COOKIE="$cookie"

nm --defined-only --no-demangle -S "$lr" > "$work/symbols"
python3 - "$work/symbols" "$out" "$work"/*.trace "$work"/*.data <<'PY'
import bisect, sys
symbols, out, traces = sys.argv[1], sys.argv[2], sys.argv[3:]

def by_address(types):
    # The program's symbols of these kinds with their sizes, by address.
    table = []
    for line in open(symbols):
        parts = line.split()
        if len(parts) == 4 and parts[2] in types:
            table.append((int(parts[0], 16), int(parts[1], 16), parts[3]))
    table.sort()
    return table, [entry[0] for entry in table]

def first_uses(files, table, starts, address_of):
    # The symbols the addresses of the files fall in, in the order of their
    # first use. A log-in runs its password hash's blocks many thousand
    # times: each address is looked up once.
    order, seen, addresses = [], set(), set()
    for name in sorted(files, key=lambda t: int(t.rsplit("/", 1)[1].split("-", 1)[0])):
        for line in open(name):
            address = address_of(line)
            if address is None or address in addresses:
                continue
            addresses.add(address)
            address = int(address, 16)
            i = bisect.bisect_right(starts, address) - 1
            if i < 0:
                continue
            start, size, symbol = table[i]
            if address < start + max(size, 1) and symbol not in seen:
                seen.add(symbol)
                order.append(symbol)
    return order

def block(line):
    return line[3:].strip() if line.startswith("SB ") else None

def access(line):
    # " L address,size", " S ...", " M ...": loads, stores, both.
    return line[3:].split(",", 1)[0] if line[:3] in (" L ", " S ", " M ") else None

code = first_uses([t for t in traces if t.endswith(".trace")], *by_address("tTwW"), block)
data = first_uses([t for t in traces if t.endswith(".data")], *by_address("bBdDrRvVu"), access)
with open(out, "w") as f:
    f.write("".join(symbol + "\n" for symbol in code + data))
print("hot-symbols: %d functions and %d variables written to %s" % (len(code), len(data), out))
PY
