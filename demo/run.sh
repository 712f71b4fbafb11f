#!/usr/bin/env bash
# The whole chain on this machine. Grows with the programs: for now it builds
# both and says what is not there yet.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$ROOT/dev" build
echo "demo: built $ROOT/B/dist/Tarnwick and $ROOT/B/dist/Wexmoor.exe"
echo "demo: the patch run, the launcher run and the sample game are not there yet"
