#!/usr/bin/env bash
# ./dev bench downloads-latency: the game file queue against curl through a
# delay proxy of our own (bench/delay_proxy.py, DELAY_MS each way, default 20:
# a 40 ms round trip) in front of the loopback nginx:
#   (d) 300 files of 16 KiB: the queue (PATCH_SERVER_CONNECTIONS transfers, 6)
#       against curl --parallel --parallel-max 6; target <= 1.2x curl. The
#       queue one at a time and curl over one connection are shown beside.
#       The queue's Windows build under Wine: target <= 1.5x the native queue.
#       Bare Qt GETs of the same URLs, six at a time and nothing saved, show
#       the floor of any queue on Qt's HTTP stack, natively and under Wine.
#   (e) a mixed run: 20 files of 4 MiB and 500 of 16 KiB, against curl with
#       six transfers.
# Each case runs BENCH_RUNS times (default 3) per client; the best wall time
# and the highest peak memory are reported. BENCH_WINE_QUEUE=<exe> measures
# another Windows build, BENCH_WINE_QUEUE= leaves Wine out.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
BUILD_DIR=${BUILD_DIR:-$ROOT/B}
RUNS=${BENCH_RUNS:-3}
DELAY_MS=${DELAY_MS:-20}

"$ROOT/dev" ensure time nginx-light curl python3
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --target tarnwick_download_bench -j "$(nproc)" >/dev/null
DRIVER=$BUILD_DIR/bench/tarnwick_download_bench
WINE_QUEUE=${BENCH_WINE_QUEUE-$BUILD_DIR/patcher-windows/tarnwick_download_bench.exe}
if [ -n "$WINE_QUEUE" ] && [ -z "${BENCH_WINE_QUEUE+set}" ]; then
  cmake --build "$BUILD_DIR" --target tarnwick-windows-configure -j "$(nproc)" >/dev/null
  cmake --build "$BUILD_DIR/patcher-windows" --target tarnwick_download_bench -j "$(nproc)" >/dev/null
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bench-latency.XXXXXX")
NGINX_PID=
PROXY_PID=
cleanup() {
  stop_pids "$NGINX_PID" "$PROXY_PID"
  [ -n "$WINE_QUEUE" ] && "$ROOT/cmake/test-env.sh" stop "$WORK/wine-env" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(free_port)
PROXY_PORT=$(free_port)
ORIGIN=http://127.0.0.1:$PROXY_PORT
mkdir -p "$WORK/www/small" "$WORK/www/mixed" "$WORK/nginx-tmp"

echo "preparing files..."
head -c $((300 * 16384)) /dev/urandom | split -b 16384 -a 4 -d - "$WORK/www/small/f"
head -c $((20 * 4 * 1024 * 1024)) /dev/urandom | split -b $((4 * 1024 * 1024)) -a 4 -d - "$WORK/www/mixed/b"
head -c $((500 * 16384)) /dev/urandom | split -b 16384 -a 4 -d - "$WORK/www/mixed/s"
cat "$WORK"/www/*/* >/dev/null

start_nginx "http://127.0.0.1:$PORT/small/f0000"
python3 "$ROOT/bench/delay_proxy.py" "$PROXY_PORT" "$PORT" "$DELAY_MS" &
PROXY_PID=$!
for _ in $(seq 100); do
  curl -sf -o /dev/null "$ORIGIN/small/f0000" && break
  sleep 0.1
done

# The URL list of each case (the queue's input: URL, digest, size) and the
# same as a curl config file.
for case in small mixed; do
  : >"$WORK/$case.urls"
  : >"$WORK/$case.curl"
  (cd "$WORK/www" && sha256sum "$case"/*) | while read -r digest name; do
    echo "$ORIGIN/$name $digest $(stat -c %s "$WORK/www/$name")" >>"$WORK/$case.urls"
    printf 'url = "%s"\noutput = "%s"\n' "$ORIGIN/$name" "$name" >>"$WORK/$case.curl"
  done
done

if [ -n "$WINE_QUEUE" ]; then
  "$ROOT/cmake/test-env.sh" start "$WORK/wine-env" >/dev/null
  export WINEPREFIX=$WORK/wine-env/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
fi

# run CLIENT CASE: one timed run into a fresh folder; sets WALL and PEAK_KB
# and checks that the files arrived intact.
run() {
  local client=$1 case=$2 out=$WORK/out cmd
  case $client in
    queue) cmd=("$DRIVER" "$WORK/$case.urls") ;;
    queue1) cmd=("$DRIVER" --connections 1 "$WORK/$case.urls") ;;
    wine) cmd=(wine "$WINE_QUEUE" "$WORK/$case.urls") ;;
    floor) cmd=("$DRIVER" --qt-floor "$WORK/$case.urls") ;;
    wine-floor) cmd=(wine "$WINE_QUEUE" --qt-floor "$WORK/$case.urls") ;;
    curl6) cmd=(curl -sSf --parallel --parallel-max 6 --config "$WORK/$case.curl") ;;
    curl1) cmd=(curl -sSf --config "$WORK/$case.curl") ;;
  esac
  rm -rf "$out"
  mkdir -p "$out/$case"
  run_in "$out" "$client" "${cmd[@]}"
  case $client in
    *floor) ;;
    *) diff -rq "$out/$case" "$WORK/www/$case" >/dev/null || { echo "$client: $case files differ" >&2; exit 1; } ;;
  esac
  rm -rf "$out"
}

show() { printf '    %-34s %8s s  peak %7d kB\n' "$1" "$2" "$3"; }

echo "delay ${DELAY_MS} ms each way; runs per client and case: $RUNS (best wall time, highest peak memory)"
echo
echo "(d) 300 files of 16 KiB"
best curl6 small; C6=$BEST_WALL; show "curl, 6 transfers" "$C6" "$MAX_PEAK_KB"
best curl1 small; C1=$BEST_WALL; show "curl, one connection" "$C1" "$MAX_PEAK_KB"
best queue small; Q=$BEST_WALL; show "queue, 6 transfers" "$Q" "$MAX_PEAK_KB"
best queue1 small; Q1=$BEST_WALL; show "queue, one at a time" "$Q1" "$MAX_PEAK_KB"
best floor small; F=$BEST_WALL; show "bare Qt GETs, 6 at a time (floor)" "$F" "$MAX_PEAK_KB"
echo "    queue/curl(6) = $(ratio "$Q" "$C6") (target <= 1.2: $(verdict "$Q <= 1.2 * $C6"))"
if [ -n "$WINE_QUEUE" ]; then
  best wine small; W=$BEST_WALL; show "queue.exe under Wine, 6 transfers" "$W" "$MAX_PEAK_KB"
  best wine-floor small; WF=$BEST_WALL; show "bare Qt GETs under Wine (floor)" "$WF" "$MAX_PEAK_KB"
  echo "    wine/native = $(ratio "$W" "$Q") (target <= 1.5: $(verdict "$W <= 1.5 * $Q"));" \
       "Wine's floor/native floor = $(ratio "$WF" "$F"); queue.exe/Wine's floor = $(ratio "$W" "$WF")"
fi
echo
echo "(e) mixed: 20 files of 4 MiB and 500 of 16 KiB"
best curl6 mixed; C6=$BEST_WALL; show "curl, 6 transfers" "$C6" "$MAX_PEAK_KB"
best queue mixed; Q=$BEST_WALL; show "queue, 6 transfers" "$Q" "$MAX_PEAK_KB"
echo "    queue/curl(6) = $(ratio "$Q" "$C6")"
if [ -n "$WINE_QUEUE" ]; then
  best wine mixed; W=$BEST_WALL; show "queue.exe under Wine, 6 transfers" "$W" "$MAX_PEAK_KB"
  echo "    wine/native = $(ratio "$W" "$Q")"
fi
