#!/usr/bin/env bash
# Lists the DLLs that a program imports directly and fails for any that is
# not one of Windows' known libraries (known-libraries.txt): Windows would look
# for it in the program's folder first. Such a library belongs in
# system-libraries.txt, which makes the program import it late, from the
# system folder only, and the planted-library tests cover it.
# Usage: check-imports.sh OBJDUMP PROGRAM.exe
set -euo pipefail
objdump=$1 exe=$2
here=$(cd "$(dirname "$0")/.." && pwd)
known=$(grep -v '^#' "$here/known-libraries.txt")
late=$(grep -v '^#' "$here/system-libraries.txt" | awk '{print $1}')

imports=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p')
[ -n "$imports" ] || { echo "$exe: no imports found" >&2; exit 1; }
fail=0
while read -r dll; do
  name=${dll,,}
  name=${name%.dll}
  if grep -qx "$name" <<<"$known"; then
    echo "$dll: known library"
  elif grep -qx "$name" <<<"$late"; then
    echo "$exe imports $dll directly although system-libraries.txt lists it: it must be imported late" >&2
    fail=1
  else
    echo "$exe imports $dll directly, which is not a known library: add it to system-libraries.txt" >&2
    fail=1
  fi
done <<<"$imports"
exit $fail
