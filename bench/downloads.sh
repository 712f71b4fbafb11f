#!/usr/bin/env bash
# ./dev bench downloads: the game file download queue against curl, both
# fetching the same URLs one after another from one nginx on loopback:
#   (a) one 1 GiB file, (b) 2,000 files of 16 KiB.
# Prints wall time, throughput and peak memory of both, and the targets:
#   (a) queue wall time <= 0.8x curl's (every byte still verified), by the
#       clock around each program and by nginx's request times, and peak
#       memory < 100 MB
#   (b) queue wall time (PATCH_SERVER_CONNECTIONS transfers) <= 2x curl's
#       over one connection
# Then (c): the queue alone fetching the same 1 GiB file from a server of the
# benchmark's own (bench/resume_server.py, range support with If-Range) that
# drops the connection once at 90% of the body; the queue resumes it in the
# same run. Prints the wall time and the body bytes the server sent in all;
# target: at most 1.12 GiB.
# Case (b) also times bare Qt GETs with nothing saved ("floor"), the least
# any queue on Qt's HTTP stack can take.
# Then (f): what each local step of a small file costs (open, the probe it no
# longer makes, link checks, partial, rename, report line), by
# tarnwick_file_steps_bench over 2,000 files on this disk.
# Each case runs BENCH_RUNS times (default 3) per client; the best wall time
# and the highest peak memory are reported.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
BUILD_DIR=${BUILD_DIR:-$ROOT/B}
RUNS=${BENCH_RUNS:-3}

"$ROOT/dev" ensure time nginx-light curl python3
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --target tarnwick_download_bench -j "$(nproc)" >/dev/null
DRIVER=$BUILD_DIR/bench/tarnwick_download_bench

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bench-downloads.XXXXXX")
NGINX_PID=
RESUME_PID=
cleanup() {
  stop_pids "$NGINX_PID" "$RESUME_PID"
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(free_port)
ORIGIN=http://127.0.0.1:$PORT
mkdir -p "$WORK/www/small" "$WORK/nginx-tmp"

echo "preparing files..."
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$WORK/www/big.bin"
head -c $((2000 * 16384)) /dev/urandom | split -b 16384 -a 4 -d - "$WORK/www/small/f"

start_nginx "$ORIGIN/small/f0000"

# The URL list of each case (the queue's input) and the same as a curl config
# file (one curl process, one connection, every file to its own output).
# The queue puts a game file in place only with its listed digest, which
# its URL line carries with the file's size, as make-patchlists lists them.
echo "$ORIGIN/big.bin $(sha256sum "$WORK/www/big.bin" | cut -d' ' -f1) $((1024 * 1024 * 1024))" >"$WORK/big.urls"
printf 'url = "%s"\noutput = "big.bin"\n' "$ORIGIN/big.bin" >"$WORK/big.curl"
: >"$WORK/small.urls"
: >"$WORK/small.curl"
(cd "$WORK/www" && sha256sum small/f*) | while read -r digest name; do
  echo "$ORIGIN/$name $digest 16384" >>"$WORK/small.urls"
  printf 'url = "%s"\noutput = "%s"\n' "$ORIGIN/$name" "$name" >>"$WORK/small.curl"
done
# Both clients read from the page cache, not from the disk.
cat "$WORK/www/big.bin" "$WORK"/www/small/f* >/dev/null

# run CLIENT CASE: one timed run into a fresh installation folder; sets
# WALL (seconds) and PEAK_KB, and checks that the files arrived intact.
# CLIENT: queue (the game file queue), curl, or floor (bare Qt GETs, bodies
# dropped: the least a queue on Qt's HTTP stack can take).
run() {
  local client=$1 case=$2 out=$WORK/out cmd
  case $client in
    queue) cmd=("$DRIVER" "$WORK/$case.urls") ;;
    queue1) cmd=("$DRIVER" --connections 1 "$WORK/$case.urls") ;;
    floor) cmd=("$DRIVER" --qt-floor "$WORK/$case.urls") ;;
    curl) cmd=(curl -sSf --config "$WORK/$case.curl") ;;
  esac
  rm -rf "$out"
  mkdir -p "$out/small"
  : >"$WORK/access.log"
  run_in "$out" "$client" "${cmd[@]}"
  SERVER_TIME=$(awk '{ t += $1 } END { printf "%.3f", t }' "$WORK/access.log")
  if [ "$client" != floor ]; then
    if [ "$case" = big ]; then
      cmp -s "$out/big.bin" "$WORK/www/big.bin" || { echo "$client: big.bin differs" >&2; exit 1; }
    else
      diff -rq "$out/small" "$WORK/www/small" >/dev/null || { echo "$client: small files differ" >&2; exit 1; }
    fi
  fi
  rm -rf "$out"
}


echo "runs per client and case: $RUNS (best wall time, highest peak memory)"
echo
best curl big;  CURL_WALL=$BEST_WALL; CURL_PEAK=$MAX_PEAK_KB; CURL_SERVER=$SERVER_TIME
best queue big; Q_WALL=$BEST_WALL;    Q_PEAK=$MAX_PEAK_KB; Q_SERVER=$SERVER_TIME
CURL_MBS=$(calc "f'{1024 / $CURL_WALL:.1f}'")
Q_MBS=$(calc "f'{1024 / $Q_WALL:.1f}'")
RATIO=$(calc "f'{$Q_MBS / $CURL_MBS:.2f}'")
echo "(a) one 1 GiB file"
printf '    curl : %8s s  %8s MiB/s  peak %6d kB\n' "$CURL_WALL" "$CURL_MBS" "$CURL_PEAK"
printf '    queue: %8s s  %8s MiB/s  peak %6d kB\n' "$Q_WALL" "$Q_MBS" "$Q_PEAK"
WALL_RATIO=$(calc "f'{$Q_WALL / $CURL_WALL:.2f}'")
echo "    nginx request time: curl $CURL_SERVER s, queue $Q_SERVER s (last run of each):" \
     "queue/curl = $(ratio "$Q_SERVER" "$CURL_SERVER")"
echo "    wall time queue/curl = $WALL_RATIO (target <= 0.8: $(verdict "$WALL_RATIO <= 0.8"));" \
     "throughput queue/curl = $RATIO;" \
     "queue peak $((Q_PEAK / 1024)) MiB (target < 100 MB: $(verdict "$Q_PEAK * 1024 < 100e6"))"
echo

best curl small;  CURL_WALL=$BEST_WALL; CURL_PEAK=$MAX_PEAK_KB
best queue small; Q_WALL=$BEST_WALL;    Q_PEAK=$MAX_PEAK_KB
best floor small; F_WALL=$BEST_WALL;    F_PEAK=$MAX_PEAK_KB
best queue1 small; Q1_WALL=$BEST_WALL
RATIO=$(calc "f'{$Q_WALL / $CURL_WALL:.2f}'")
echo "(b) 2,000 files of 16 KiB"
printf '    curl : %8s s  %8s files/s  peak %6d kB\n' "$CURL_WALL" "$(calc "f'{2000 / $CURL_WALL:.0f}'")" "$CURL_PEAK"
printf '    queue: %8s s  %8s files/s  peak %6d kB\n' "$Q_WALL" "$(calc "f'{2000 / $Q_WALL:.0f}'")" "$Q_PEAK"
printf '    floor: %8s s  %8s files/s  peak %6d kB  (bare Qt GETs, nothing saved)\n' "$F_WALL" "$(calc "f'{2000 / $F_WALL:.0f}'")" "$F_PEAK"
printf '    queue, one at a time: %8s s\n' "$Q1_WALL"
echo "    wall time queue/curl = $RATIO (target <= 2: $(verdict "$RATIO <= 2"));" \
     "queue/floor = $(calc "f'{$Q_WALL / $F_WALL:.2f}'")"
echo

# (c) The same 1 GiB file, cut once at 90% and resumed within the run.
RPORT=$(free_port)
RORIGIN=http://127.0.0.1:$RPORT
python3 "$ROOT/bench/resume_server.py" "$WORK/www" "$RPORT" big.bin 0.9 &
RESUME_PID=$!
for _ in $(seq 100); do
  curl -sf -o /dev/null "$RORIGIN/__served" && break
  sleep 0.1
done
echo "$RORIGIN/big.bin $(sha256sum "$WORK/www/big.bin" | cut -d' ' -f1) $((1024 * 1024 * 1024))" >"$WORK/resume.urls"
rm -rf "$WORK/out"
mkdir -p "$WORK/out"
start=$EPOCHREALTIME
(cd "$WORK/out" && /usr/bin/time -v -o "$WORK/time.txt" "$DRIVER" "$WORK/resume.urls" >"$WORK/client.out" 2>"$WORK/client.err") \
  || { echo "resume run failed:" >&2; tail -5 "$WORK/client.err" >&2; exit 1; }
end=$EPOCHREALTIME
cmp -s "$WORK/out/big.bin" "$WORK/www/big.bin" || { echo "resume: big.bin differs" >&2; exit 1; }
R_WALL=$(python3 -c "print(f'{$end - $start:.3f}')")
R_PEAK=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
SERVED=$(curl -sf "$RORIGIN/__served")
SERVED_GIB=$(calc "f'{$SERVED / 2**30:.3f}'")
echo "(c) one 1 GiB file, connection dropped once at 90%, resumed in the run"
printf '    queue: %8s s  peak %6d kB  served %s bytes (%s GiB)\n' "$R_WALL" "$R_PEAK" "$SERVED" "$SERVED_GIB"
sed 's/^/    stderr: /' "$WORK/client.err"
echo "    served <= 1.12 GiB: $(verdict "$SERVED <= 1.12 * 2**30")"
rm -rf "$WORK/out"

echo
echo "(f) local steps of one small file, 2,000 files"
cmake --build "$BUILD_DIR" --target tarnwick_file_steps_bench -j "$(nproc)" >/dev/null
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
(cd "$WORK/out" && "$BUILD_DIR/bench/tarnwick_file_steps_bench" 2000 2>/dev/null) | sed 's/^/    /'
rm -rf "$WORK/out"
