#!/usr/bin/env bash
# ./dev bench discovery: the launcher's client host search (FindClientHost,
# headers only) against a plain recursive FindFirstFileW/FindNextFileW listing
# of the same 10,000-file tree, both under Wine in one process (see
# bench/discovery_bench.cpp). Target: the search <= 3x the listing.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/B}
BUILD_DIR=$(mkdir -p "$BUILD_DIR" && cd "$BUILD_DIR" && pwd)

cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
# The cross build is configured by the superbuild's first build.
[ -f "$BUILD_DIR/launcher/Makefile" ] || cmake --build "$BUILD_DIR" --target wexmoor -j "$(nproc)" >/dev/null
cmake --build "$BUILD_DIR/launcher" --target discovery_bench -j "$(nproc)" >/dev/null
LAUNCH=$BUILD_DIR/launcher/tests/launch

# The build's Wine prefix and server; stopped again only if we started them.
ENV_DIR=$BUILD_DIR/test-env
started_env=
if ! { [ -s "$ENV_DIR/xvfb.pid" ] && kill -0 "$(cat "$ENV_DIR/xvfb.pid")" 2>/dev/null; }; then
  "$ROOT/cmake/test-env.sh" start "$ENV_DIR" >/dev/null
  started_env=1
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/bench-discovery.XXXXXX")
cleanup() {
  rm -rf "$WORK"
  [ -z "$started_env" ] || "$ROOT/cmake/test-env.sh" stop "$ENV_DIR" >/dev/null
}
trap cleanup EXIT

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
echo "making the tree and timing (5 rounds after one warm-up)..."
"$BUILD_DIR/wine-run" "$LAUNCH/discovery_bench.exe" "$(windows_path "$WORK/tree")" \
  "$(windows_path "$LAUNCH/fixtures/sole64.exe")" "$(windows_path "$LAUNCH/fixtures/mixed64.exe")"
