#!/usr/bin/env bash
# Runs a Windows build of a QtTest suite under Wine for ctest.
# - Its report goes to a file that is printed afterwards: QtTest on Windows
#   sends a report meant for a console to the debugger when the process has
#   no console window, as under ctest.
# - It gets a folder of symbolic links made on the host side: Wine shows a
#   host symbolic link to a Windows program as a reparse point, but cannot
#   make one from Windows code.
#     <fixture>/install/linked       -> <fixture>/elsewhere
#     <fixture>/install/filelink.txt -> <fixture>/elsewhere/target.txt
#   TARNWICK_LINK_FIXTURE names <fixture> as a Windows path (drive Z: is /).
# Usage: run-windows-qtest.sh WINE_RUNNER TEST_EXE [ARGUMENTS...]
set -uo pipefail
runner=$1 test=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-wine-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fixture=$work/links
mkdir -p "$fixture/install" "$fixture/elsewhere"
printf 'a file outside the game\n' >"$fixture/elsewhere/target.txt"
ln -s "$fixture/elsewhere" "$fixture/install/linked"
ln -s "$fixture/elsewhere/target.txt" "$fixture/install/filelink.txt"
export TARNWICK_LINK_FIXTURE="Z:${fixture//\//\\}"

"$runner" "$test" -o "Z:${work//\//\\}\\report.txt,txt" "$@"
status=$?
cat "$work/report.txt" 2>/dev/null || echo "no report from $test"
exit $status
