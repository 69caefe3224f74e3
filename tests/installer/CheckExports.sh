#!/bin/sh
# CheckExports.sh BRENDIX QUENBY: each shared library makes exactly its own
# names visible, nothing of its insides or of the C++ run time.
set -e
check() {
  lib="$1"; shift
  got=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)
  want=$(printf '%s\n' "$@" | sort)
  if [ "$got" != "$want" ]; then
    echo "exports of $lib:"; echo "$got"; echo "expected:"; echo "$want"
    exit 1
  fi
}
check "$1" set_service_restartable get_service_status get_server_name get_uninstall_str get_localhost_info
check "$2" ForEachStart ForEachGetNextItem VariantClear VariantChangeType
echo "exports: ok"
