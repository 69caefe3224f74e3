#!/bin/sh
# growth.sh <lr binary>: CPU time and peak memory of the mail and customer
# pages and jobs at growing sizes (10^4 to 10^6 mails, 10^4 and 10^5
# customers), each beside its goal and its peer from the same run. The
# installations are made once and kept in LR_GROWTH_CACHE (default
# ~/.cache/lr-growth); LR_GROWTH_MAILS and LR_GROWTH_CUSTOMERS choose the
# sizes. See growth.py.
set -e
[ $# -eq 1 ] || { echo "usage: growth.sh <lr binary>"; exit 2; }
exec python3 "$(dirname "$0")/growth.py" "$1"
