#!/bin/sh
# CheckProgramLibraries.sh <program>: every request starts the program anew,
# so it may load at start nothing but the C library (libc, libm, the dynamic
# loader and the kernel's vDSO). Fails, naming them, when ldd lists any other
# shared library; the libraries of occasional work are opened when first used.
program="$1"
[ -x "$program" ] || { echo "no program $program"; exit 2; }
list="$(ldd "$program")" || { echo "ldd failed on $program"; exit 2; }
extra="$(printf '%s\n' "$list" | awk '{print $1}' |
  grep -v -E '^(linux-vdso\.so\.1|libc\.so\.6|libm\.so\.6|/lib(64)?/ld-linux-x86-64\.so\.2)$')"
if [ -n "$extra" ]; then
  echo "the program loads more than the C library at start:"
  printf '%s\n' "$extra"
  exit 1
fi
echo "the program loads only the C library at start"
