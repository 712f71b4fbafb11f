#!/usr/bin/env bash
# Makes, from one of MinGW-w64's import libraries of a Windows DLL
# (lib<name>.a), either
#   delay:      a delay-load import library of the same DLL: the program then
#               loads the DLL on its first call into it, with LoadLibrary,
#               after the program's start-up has restricted the search to the
#               system folder (SystemFolderStartup.c);
#   forwarding: the module definition of a stand-in DLL of that name that
#               forwards every function to the system folder's copy (the
#               planted libraries of the tests).
# Only functions: a variable cannot be imported late, so a program that uses
# one still imports the DLL directly, which the import check then reports.
# Usage: windows-library.sh delay|forwarding NM DLLTOOL ARCH IMPORT_LIB NAME OUTPUT
set -euo pipefail
mode=$1 nm=$2 dlltool=$3 arch=$4 import_lib=$5 name=$6 output=$7

# 32-bit symbols carry a leading underscore and stdcall's @N.
prefix=
[ "$arch" = i686 ] && prefix=_
symbols=$("$nm" -g --defined-only "$import_lib")
# A function has a code thunk (T) and its import slot (I, __imp_).
functions=$(comm -12 <(sed -n "s/^[0-9a-f]* T ${prefix}\([A-Za-z].*\)$/\1/p" <<<"$symbols" | sort -u) \
                     <(sed -n "s/^[0-9a-f]* I __imp_${prefix}\([A-Za-z].*\)$/\1/p" <<<"$symbols" | sort -u))
[ -n "$functions" ] || { echo "no functions in $import_lib" >&2; exit 1; }

def=$output.def
[ "$mode" = forwarding ] && def=$output
{
  echo "LIBRARY $name.dll"
  echo "EXPORTS"
  case "$mode" in
    delay) printf '%s\n' "$functions" ;;
    # The function's undecorated name in the system folder's copy.
    forwarding) sed 's/^\([^@]*\)\(@.*\)\{0,1\}$/\1\2 = "C:\\windows\\system32\\'"$name"'.\1"/' <<<"$functions" ;;
    *) echo "unknown mode $mode" >&2; exit 2 ;;
  esac
} >"$def.tmp"
mv "$def.tmp" "$def"
if [ "$mode" = delay ]; then
  kill_at=()
  [ "$arch" = i686 ] && kill_at=(--kill-at)
  rm -f "$output"
  "$dlltool" "${kill_at[@]}" --input-def "$def" --dllname "$name.dll" --output-delaylib "$output"
fi
