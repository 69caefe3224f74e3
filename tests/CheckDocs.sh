#!/bin/sh
# The documentation check passes on the tree, and fails on a small tree for
# each kind of fault: a link to a missing file or heading, a page of docs/
# the README does not link, a missing path and an unknown name of the code
# in ARCHITECTURE.md.
set -e
script="$1/scripts/check-docs.sh"
sh "$script" "$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
good() {
  rm -rf "$tmp/t"; mkdir -p "$tmp/t/docs" "$tmp/t/batch"
  printf 'bool ExecBatchCommand(const char* command);\n' > "$tmp/t/batch/BatchDispatch.h"
  printf '# lr\n\n## Run the system\n\nSee [limits](docs/limits.md) and [the run](#run-the-system).\n' > "$tmp/t/README.md"
  printf '# Limits\n\n## Request limits\n\nBack to the [README](../README.md#run-the-system); `batch/BatchDispatch.h`.\n' > "$tmp/t/docs/limits.md"
  printf '# Architecture\n\n`batch/BatchDispatch.h` holds `ExecBatchCommand()`; `lr/<Page>.html` is an example.\n' > "$tmp/t/ARCHITECTURE.md"
}
bad() {
  if sh "$script" "$tmp/t" 2>/dev/null; then echo "not caught: $1"; exit 1; fi
}
good
sh "$script" "$tmp/t" >/dev/null
good; printf '[gone](docs/gone.md)\n' >> "$tmp/t/README.md"; bad "a link to a missing file"
good; printf '[part](docs/limits.md#no-such-part)\n' >> "$tmp/t/README.md"; bad "a link to a missing heading"
good; printf '[part](#request-limits)\n' >> "$tmp/t/README.md"; bad "a link to another file's heading"
good; printf '# Orphan\n' > "$tmp/t/docs/orphan.md"; bad "a page of docs/ the README does not link"
good; printf '`batch/Gone.cpp`\n' >> "$tmp/t/ARCHITECTURE.md"; bad "a missing path in ARCHITECTURE.md"
good; printf '`batch/Gone.h`\n' >> "$tmp/t/docs/limits.md"; bad "a missing path of the tree in docs/"
good; printf '`HLRSystem::NoSuchStep`\n' >> "$tmp/t/ARCHITECTURE.md"; bad "an unknown name in ARCHITECTURE.md"
echo "docs check: ok"
