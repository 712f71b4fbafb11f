#!/usr/bin/env bash
# Compiles Tarnwick's Windows resources with MinGW's resource compiler and
# checks what the executable would carry: the icon, the version block and the
# manifest's two requests for the processor it is made for.
# Usage: check-windows-resources.sh WINDRES RC OUT_DIR MANIFEST_DIR ARCH
set -euo pipefail
windres=$1 rc=$2 out=$3 manifest_dir=$4 arch=$5
if [ -z "$windres" ] || [ ! -x "$windres" ]; then
  echo "no MinGW windres found (Debian: binutils-mingw-w64-i686)" >&2
  exit 1
fi
mkdir -p "$out"
"$windres" --input-format=rc --output-format=res -I "$manifest_dir" -I "$(dirname "$rc")" "$rc" -o "$out/Tarnwick.res"
# Back to text: resource types, names and the version strings as windres reads them.
"$windres" --input-format=res --output-format=rc "$out/Tarnwick.res" -o "$out/Tarnwick.decompiled.rc"

fail=0
expect() {
  if ! grep -q -- "$2" "$3"; then
    echo "missing: $1" >&2
    fail=1
  fi
}
decompiled=$out/Tarnwick.decompiled.rc
expect "icon group IDI_ICON1" '^"IDI_ICON1" 14 ' "$decompiled"
for size in '\\020\\020' '\\040\\040' '\\060\\060'; do
  expect "8-bit icon image $size" "\"$size\\\\000\\\\000\", 1, 8," "$decompiled"
done
expect "manifest resource 1" '^1 24 ' "$decompiled"
expect "version block" '^1 VERSIONINFO' "$decompiled"
# windres leaves out fixed versions of 0.0.0.0; any other value shows.
if grep -qE '^ *(FILEVERSION|PRODUCTVERSION) ' "$decompiled"; then
  echo "fixed file or product version is not 0.0.0.0" >&2
  fail=1
fi
expect "file version text" 'VALUE "FileVersion", "0.0.0.0"' "$decompiled"
expect "product version text" 'VALUE "ProductVersion", "0.0.0.0"' "$decompiled"
expect "product name" 'VALUE "ProductName", "Tarnwick"' "$decompiled"
expect "file name" 'VALUE "OriginalFilename", "Tarnwick.exe"' "$decompiled"
# The manifest is stored as its bytes.
expect "requireAdministrator" 'level="requireAdministrator" uiAccess="false"' "$out/Tarnwick.res"
expect "common controls 6" 'Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$out/Tarnwick.res"
expect "processor $arch" "processorArchitecture=\"$arch\"" "$out/Tarnwick.res"
if grep -q 'processorArchitecture="' "$out/Tarnwick.res" &&
   grep -o 'processorArchitecture="[^"]*"' "$out/Tarnwick.res" | grep -qv "\"$arch\""; then
  echo "the manifest names another processor than $arch" >&2
  fail=1
fi
exit $fail
