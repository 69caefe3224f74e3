#!/bin/sh
# The documentation check passes on the tree, and fails on a small tree for
# each kind of fault: a link to a missing file or heading, a page of docs/
# the README does not link, a missing path and an unknown name of the code
# in ARCHITECTURE.md, a CI command the README does not give.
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
  mkdir -p "$tmp/t/.ci"
  printf '#!/bin/sh\nset -e\nexec scripts/test.sh\n' > "$tmp/t/.ci/run"
  printf '\n## Run every test\n\n    scripts/test.sh\n' >> "$tmp/t/README.md"
  printf '# Architecture\n\n`batch/BatchDispatch.h` holds `ExecBatchCommand()`; `lr/<Page>.html` is an example.\n' > "$tmp/t/ARCHITECTURE.md"
}
# bad <fault> <what the check must say about it>
bad() {
  if sh "$script" "$tmp/t" 2>"$tmp/why"; then echo "not caught: $1"; exit 1; fi
  grep -qF -- "$2" "$tmp/why" || { echo "$1: told as"; cat "$tmp/why"; exit 1; }
}
good
sh "$script" "$tmp/t" >/dev/null
good; printf '[gone](docs/gone.md)\n' >> "$tmp/t/README.md"; bad "a link to a missing file" "links to docs/gone.md, which does not exist"
good; printf '[part](docs/limits.md#no-such-part)\n' >> "$tmp/t/README.md"; bad "a link to a missing heading" "no such heading in docs/limits.md"
good; printf '[part](#request-limits)\n' >> "$tmp/t/README.md"; bad "a link to another file's heading" "#request-limits: no such heading in README.md"
good; printf '# Orphan\n' > "$tmp/t/docs/orphan.md"; bad "a page of docs/ the README does not link" "docs/orphan.md is not linked"
good; printf '`batch/Gone.cpp`\n' >> "$tmp/t/ARCHITECTURE.md"; bad "a missing path in ARCHITECTURE.md" "names batch/Gone.cpp, which does not exist"
good; printf '`batch/Gone.h`\n' >> "$tmp/t/docs/limits.md"; bad "a missing path of the tree in docs/" "names batch/Gone.h, which does not exist"
good; printf '#!/bin/sh\nexec scripts/ci.sh\n' > "$tmp/t/.ci/run"; bad "a CI command the README does not give" "(scripts/ci.sh) is not a command line"
good; printf '`HLRSystem::NoSuchStep`\n' >> "$tmp/t/ARCHITECTURE.md"; bad "an unknown name in ARCHITECTURE.md" "HLRSystem::NoSuchStep, which no source file holds"
echo "docs check: ok"
