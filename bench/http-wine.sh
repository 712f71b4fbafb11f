#!/usr/bin/env bash
# ./dev bench http-wine: the launcher's HttpGetFile under Wine against a bare
# WinHTTP read loop of our own (one reused 64 KiB buffer straight into the
# file), both fetching one 1 GiB file from one nginx on loopback into a file,
# in the same Wine prefix and the same run; curl's figure beside for reference.
# Target: HttpGetFile >= 0.8x the bare loop's throughput.
# The clients take turns, BENCH_RUNS times (default 3); the best time of each
# counts. BENCH_MIB sets the file size (default 1024).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
BUILD_DIR=${BUILD_DIR:-$ROOT/B}
RUNS=${BENCH_RUNS:-3}
MIB=${BENCH_MIB:-1024}

"$ROOT/dev" ensure nginx-light curl python3 wine wine64 xvfb
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --target wexmoor -j "$(nproc)" >/dev/null
cmake --build "$BUILD_DIR/launcher" --target http_wine_bench -j "$(nproc)" >/dev/null
DRIVER=$(find "$BUILD_DIR/launcher/tests/win32" -name http_wine_bench.exe | head -1)
[ -n "$DRIVER" ] || { echo "http_wine_bench.exe was not built" >&2; exit 1; }

WORK=$BUILD_DIR/bench-work/http-wine
ENV_DIR=$WORK/env  # a Wine prefix of the benchmark's own, apart from the tests'
NGINX_PID=
cleanup() {
  if [ -n "$NGINX_PID" ]; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
  fi
  "$ROOT/cmake/test-env.sh" stop "$ENV_DIR" >/dev/null 2>&1 || true
  rm -rf "$WORK/www" "$WORK/out" "$WORK/nginx-tmp"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/out" "$WORK/nginx-tmp"
echo "preparing the Wine prefix and a $MIB MiB file..."
"$ROOT/cmake/test-env.sh" start "$ENV_DIR" >/dev/null
export WINEPREFIX=$ENV_DIR/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
head -c $((MIB * 1048576)) /dev/urandom >"$WORK/www/big.bin"
cat "$WORK/www/big.bin" >/dev/null  # into the page cache

PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
URL=http://127.0.0.1:$PORT/big.bin
start_nginx "$URL" -r 0-0

OUT=$WORK/out/big.bin
OUT_WINDOWS="Z:$(echo "$OUT" | tr / '\\')"

# run CLIENT: one transfer into a fresh file; prints its milliseconds.
run() {
  local ms start
  rm -f "$OUT"
  if [ "$1" = curl ]; then
    start=$EPOCHREALTIME
    curl -sSf -o "$OUT" "$URL"
    ms=$(python3 -c "print(f'{($EPOCHREALTIME - $start) * 1000:.1f}')")
  else
    ms=$(wine "$DRIVER" "$1" "$URL" "$OUT_WINDOWS" | tr -d '\r') || { echo "$1 transfer failed" >&2; exit 1; }
  fi
  cmp -s "$OUT" "$WORK/www/big.bin" || { echo "$1: the file arrived damaged" >&2; exit 1; }
  echo "$ms"
}

declare -A BEST
for i in $(seq "$RUNS"); do
  for client in curl bare launcher; do
    ms=$(run "$client")
    echo "run $i $client: $ms ms" >&2
    if [ -z "${BEST[$client]:-}" ] || python3 -c "import sys; sys.exit(not $ms < ${BEST[$client]})"; then
      BEST[$client]=$ms
    fi
  done
done

mibs() { python3 -c "print(f'{$MIB / (${BEST[$1]} / 1000):.1f}')"; }
RATIO=$(python3 -c "print(f'{${BEST[bare]} / ${BEST[launcher]}:.2f}')")
VERDICT=$(python3 -c "import sys; print('met' if $RATIO >= 0.8 else 'MISSED')")
echo
echo "one $MIB MiB file over loopback HTTP into a file, best of $RUNS"
printf '    HttpGetFile (Wine)      : %9.1f ms  %8s MiB/s\n' "${BEST[launcher]}" "$(mibs launcher)"
printf '    bare WinHTTP loop (Wine): %9.1f ms  %8s MiB/s\n' "${BEST[bare]}" "$(mibs bare)"
printf '    curl (native, reference): %9.1f ms  %8s MiB/s\n' "${BEST[curl]}" "$(mibs curl)"
echo "    throughput HttpGetFile / bare loop = $RATIO (target >= 0.8: $VERDICT)"
