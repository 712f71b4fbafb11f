#!/usr/bin/env bash
# Checks the shipped Tarnwick.exe as a player's Windows sees it: a GUI program
# for the expected processor, stripped, carrying its manifest, version block
# and icon, and importing directly no DLL besides Windows' known libraries (Qt,
# OpenSSL and the MinGW runtime are linked in; Windows' other libraries are
# imported late, from the system folder: windows/tests/check-imports.sh).
# Usage: check-windows-program.sh OBJDUMP EXE ARCH   (ARCH: amd64 or x86)
set -euo pipefail
objdump=$1 exe=$2 arch=$3
case "$arch" in
  amd64) format=pei-x86-64 ;;
  x86)   format=pei-i386 ;;
  *) echo "unknown processor $arch" >&2; exit 2 ;;
esac
fail=0
problem() { echo "$*" >&2; fail=1; }

headers=$("$objdump" -p "$exe")
"$objdump" -f "$exe" | grep -q "file format $format" || problem "not a $format program"
grep -q '^Subsystem.*(Windows GUI)' <<<"$headers" || problem "not a Windows GUI program"
"$objdump" -h "$exe" | grep -q ' \.rsrc ' || problem "no resource section"
"$objdump" -t "$exe" 2>/dev/null | grep -q '^no symbols' || problem "not stripped"

"$(dirname "$0")/../../../windows/tests/check-imports.sh" "$objdump" "$exe" >/dev/null || problem "imports more than Windows' known libraries"

grep -qa "processorArchitecture=\"$arch\"" "$exe" || problem "manifest for another processor than $arch"
grep -qa 'level="requireAdministrator"' "$exe" || problem "manifest without the administrator request"
grep -qa 'Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$exe" || problem "manifest without common controls 6"
# Version strings are UTF-16 in the resource.
strings -el "$exe" | grep -qx 'Tarnwick.exe' || problem "no version block naming Tarnwick.exe"
exit $fail
