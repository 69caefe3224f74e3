#!/bin/sh
# Installs every Debian package the build, the tests, the demo and the
# benchmarks (bench/run.sh; GMime is only theirs) need (the Python test suite
# of Debian's python3 for its mails, which the mail reader is compared on),
# but only when one is missing, so a machine that has them all stays offline.
set -e
PACKAGES="g++ cmake ninja-build pkg-config make
libicu-dev icu-devtools libsqlite3-dev libssl-dev libcurl4-openssl-dev libxml2-dev
picojson-dev libmagick++-dev zlib1g-dev libminizip-dev libgtest-dev libgmock-dev
apache2 curl sqlite3 clang libclang-rt-14-dev lld
libgmime-3.0-dev
postfix dovecot-core dovecot-imapd dovecot-pop3d python3 libpython3.11-testsuite unzip
chromium"
missing=""
# A Node.js from elsewhere (its own package carries npm) serves as well as
# Debian's.
command -v npm > /dev/null 2>&1 || PACKAGES="$PACKAGES nodejs npm"
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "installing:$missing"
  $SUDO apt-get update
  # The tests start their own Postfix with their own configuration; the
  # system instance stays unconfigured.
  echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
fi

# The browser tests drive the Debian chromium through puppeteer-core, at
# the versions the lock file pins; puppeteer downloads no browser of its own.
browser="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
if [ ! -f "$browser/node_modules/.package-lock.json" ] ||
   [ "$browser/package-lock.json" -nt "$browser/node_modules/.package-lock.json" ]; then
  (cd "$browser" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
