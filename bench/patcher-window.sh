#!/usr/bin/env bash
# ./dev bench patcher-window: the whole patch run of Tarnwick with its real
# window on an Xvfb display (list download, check of an empty installation,
# game file downloads, progress shown), against the headless game file queue
# of bench/downloads.sh fetching the same files from the same loopback nginx:
# one 1 GiB file and 2,000 files of 16 KiB.
# Prints the wall time of both, the ratio and the window's peak memory, and
# the targets: window <= 1.3x headless; peak memory < 120 MB. The same run of
# Tarnwick.exe under Wine on the same display is shown beside them, with the
# headless queue built for Windows under Wine.
# Then where the time goes: every run is split into phases (start, lists,
# check, big file, small files, exit) by the times at which the program's own
# report lines arrive (bench/run-phases.py), and beside each download phase
# stand Wine's floors for it: Qt's bare GETs of the same URLs under Wine, and
# bare Win32 writes of the same bytes (bench/win32_write_floor.c).
# Each client runs BENCH_RUNS times (default 3): best wall time, highest peak;
# the split is the best run's. BENCH_TARNWICK and BENCH_TARNWICK_EXE measure
# other builds of the program (a build from before a change, say).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
BUILD_DIR=${BUILD_DIR:-$ROOT/B}
RUNS=${BENCH_RUNS:-3}

"$ROOT/dev" ensure time nginx-light curl python3 xvfb
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --target tarnwick_loopback tarnwick_download_bench tarnwick-windows-configure -j "$(nproc)" >/dev/null
# Tarnwick.exe built the same way, run under Wine on the same display.
# The driver and the floor are no targets of the sub-build's default: its
# build files are brought up to date first.
cmake "$BUILD_DIR/patcher-windows" >/dev/null
cmake --build "$BUILD_DIR/patcher-windows" --target tarnwick_loopback tarnwick_download_bench win32_write_floor \
  -j "$(nproc)" >/dev/null
TARNWICK_EXE=${BENCH_TARNWICK_EXE:-$BUILD_DIR/patcher-windows/patcher/tests/gui/loopback-dist/Tarnwick.exe}
HEADLESS_EXE=$BUILD_DIR/patcher-windows/tarnwick_download_bench.exe
WRITE_FLOOR=$BUILD_DIR/patcher-windows/win32_write_floor.exe
# The size of the writes that the queue makes of the 1 GiB body under Wine:
# what one read of the reply holds (about 300 KiB, seen with strace).
WRITE_CHUNK=${BENCH_WRITE_CHUNK:-327680}
# The program as shipped, built from the same sources with the build tree's
# loopback patch server URL (the one the window tests use).
TARNWICK=${BENCH_TARNWICK:-$BUILD_DIR/patcher/tests/gui/loopback-dist/Tarnwick}
SETTINGS=$BUILD_DIR/patcher/tests/gui/tarnwick_settings_loopback/PatcherSettings.cpp
HEADLESS=$BUILD_DIR/bench/tarnwick_download_bench
PORT=$(sed -n 's|^ *QStringLiteral("http://127.0.0.1:\([0-9]*\)/"),$|\1|p' "$SETTINGS")
[ -n "$PORT" ] || { echo "no loopback port in $SETTINGS" >&2; exit 1; }
# SO_REUSEADDR as nginx binds: connections of an earlier run in TIME_WAIT do
# not count, a server listening there does.
if ! python3 -c "import socket; s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('127.0.0.1', $PORT))" 2>/dev/null; then
  echo "port $PORT is busy (are this build tree's window tests running?)" >&2
  exit 1
fi
ORIGIN=http://127.0.0.1:$PORT

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bench-patcher-window.XXXXXX")
NGINX_PID=
XVFB_PID=
cleanup() {
  "$ROOT/cmake/test-env.sh" stop "$WORK/wine-env" >/dev/null 2>&1 || true
  for pid in $NGINX_PID $XVFB_PID; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www/small" "$WORK/nginx-tmp"

echo "preparing files and patch lists..."
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$WORK/www/big.bin"
head -c $((2000 * 16384)) /dev/urandom | split -b 16384 -a 4 -d - "$WORK/www/small/f"
(cd "$WORK/www" && sha256sum big.bin small/f* | awk '{ print $2, $1 }' >patchlist.txt)
echo small >"$WORK/www/folders.txt"
: >"$WORK/www/exceptions.txt"
# The headless queue gets the URLs the check would hand the window, in the
# same order (byte order of the paths), each with the digest it is checked by.
awk -v origin="$ORIGIN" '{ print origin "/" $1 " " $2 }' "$WORK/www/patchlist.txt" | LC_ALL=C sort >"$WORK/files.urls"
FILES=$(wc -l <"$WORK/files.urls")
cat "$WORK/www/big.bin" "$WORK"/www/small/f* >/dev/null

start_nginx "$ORIGIN/folders.txt"

setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 </dev/null &
XVFB_PID=$!
for _ in $(seq 100); do
  [ -s "$WORK/display" ] && break
  sleep 0.1
done
[ -s "$WORK/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY_NAME=":$(tr -d '\n' <"$WORK/display")"

# A Wine prefix of the benchmark's own with a persistent wineserver, so that
# Wine's own start-up is mostly not timed.
WINE_ENV=$WORK/wine-env
"$ROOT/cmake/test-env.sh" start "$WINE_ENV" >/dev/null
export WINEPREFIX=$WINE_ENV/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64

# run CLIENT: one timed run into a fresh installation folder; sets WALL,
# PHASES (run-phases.py's split) and PEAK_KB and checks that every file
# arrived intact.
run() {
  local client=$1 out=$WORK/install lists=0 mode=
  rm -rf "$out"
  mkdir -p "$out"
  local command=()
  case $client in
    window) command=("$TARNWICK"); lists=3; mode=--window ;;
    wine) command=(wine "$TARNWICK_EXE"); lists=3; mode=--window ;;
    headless) mkdir -p "$out/small"; command=("$HEADLESS" "$WORK/files.urls") ;;
    headless-wine) mkdir -p "$out/small"; command=(wine "$HEADLESS_EXE" "$WORK/files.urls") ;;
  esac
  PHASES=$(DISPLAY=$DISPLAY_NAME XDG_RUNTIME_DIR=$WORK python3 "$ROOT/bench/run-phases.py" $mode "$out" \
           "$WORK/time.txt" "$WORK/run.err" "$lists" "$FILES" -- "${command[@]}") ||
    { echo "$client run failed:" >&2; tail -5 "$WORK/run.err" >&2; exit 1; }
  WALL=${PHASES%% *}
  PEAK_KB=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
  cmp -s "$out/big.bin" "$WORK/www/big.bin" || { echo "$client: big.bin differs" >&2; exit 1; }
  diff -rq "$out/small" "$WORK/www/small" >/dev/null || { echo "$client: small files differ" >&2; exit 1; }
  rm -rf "$out"
}

# floor NAME COMMAND...: the least of RUNS runs of COMMAND in a fresh folder
# that holds an empty "small", by the seconds that it prints last on either
# stream; sets FLOOR.
floor() {
  local name=$1 seconds
  shift
  FLOOR=
  for _ in $(seq "$RUNS"); do
    rm -rf "$WORK/floor"
    mkdir -p "$WORK/floor/small"
    # A Windows program's C runtime ends its lines in "\r\n".
    seconds=$(cd "$WORK/floor" && "$@" 2>&1 | tr -d '\r' | sed -n 's/.* \([0-9.]*\) s$/\1/p' | tail -1)
    [ -n "$seconds" ] || { echo "floor $name printed no time" >&2; exit 1; }
    if [ -z "$FLOOR" ] || python3 -c "import sys; sys.exit(not $seconds < $FLOOR)"; then FLOOR=$seconds; fi
  done
  rm -rf "$WORK/floor"
}

echo "runs per client: $RUNS (best wall time, highest peak memory); $FILES files, 1 GiB + 2,000 x 16 KiB"
# Each client's split as soon as it is known (total start lists check big
# small exit, in seconds), the table below puts them side by side.
best headless;      H_WALL=$BEST_WALL; H_PEAK=$MAX_PEAK_KB; H_PHASES=$BEST_PHASES; echo "  headless: $H_PHASES"
best window;        W_WALL=$BEST_WALL; W_PEAK=$MAX_PEAK_KB; W_PHASES=$BEST_PHASES; echo "  window: $W_PHASES"
best headless-wine; HE_WALL=$BEST_WALL; HE_PEAK=$MAX_PEAK_KB; HE_PHASES=$BEST_PHASES; echo "  headless.exe: $HE_PHASES"
best wine;          E_WALL=$BEST_WALL; E_PEAK=$MAX_PEAK_KB; E_PHASES=$BEST_PHASES; echo "  Tarnwick.exe: $E_PHASES"
# What Wine itself costs for each phase: Qt's GETs with nothing saved (the
# network), and bare Win32 writes of the same bytes (the files).
head -1 "$WORK/files.urls" >"$WORK/big.urls"
tail -n +2 "$WORK/files.urls" >"$WORK/small.urls"
floor qt-big wine "$HEADLESS_EXE" --qt-floor "$WORK/big.urls"; QF_BIG=$FLOOR
floor qt-small wine "$HEADLESS_EXE" --qt-floor "$WORK/small.urls"; QF_SMALL=$FLOOR
floor write-big wine "$WRITE_FLOOR" big big.bin 1024 "$WRITE_CHUNK"; WF_BIG=$FLOOR
floor write-small wine "$WRITE_FLOOR" small small 2000 16; WF_SMALL=$FLOOR
# The same with the queue's link checks: the folder and the file's name looked
# up twice per file (before the transfer and before the rename).
floor write-small-checked wine "$WRITE_FLOOR" small small 2000 16 2; WF_SMALL_CHECKED=$FLOOR
floor lines sh -c "wine '$WRITE_FLOOR' lines $((2 * FILES + 6)) | cat >/dev/null"; WF_LINES=$FLOOR

RATIO=$(calc "f'{$W_WALL / $H_WALL:.2f}'")
WINE_RATIO=$(calc "f'{$E_WALL / $W_WALL:.2f}'")
printf '    headless queue : %8s s  peak %7d kB  (downloads only)\n' "$H_WALL" "$H_PEAK"
printf '    Tarnwick window: %8s s  peak %7d kB  (start, lists, check, downloads, window on Xvfb)\n' "$W_WALL" "$W_PEAK"
printf '    Tarnwick.exe   : %8s s  peak %7d kB  (the same run under Wine on the same display; %s x the Linux window)\n' \
  "$E_WALL" "$E_PEAK" "$WINE_RATIO"
printf '    headless .exe  : %8s s  peak %7d kB  (the headless queue built for Windows, under Wine)\n' "$HE_WALL" "$HE_PEAK"
echo "    wall time window/headless = $RATIO (target <= 1.3: $(verdict "$RATIO <= 1.3"));" \
     "window peak $((W_PEAK / 1024)) MiB (target < 120 MB: $(verdict "$W_PEAK * 1024 < 120e6"))"

# Where the time goes, in seconds, from the lines each run printed (the best
# run of each client). Wine's floors: Qt's bare GETs of the same URLs under
# Wine, bare Win32 writes of the same bytes (1 GiB in writes of
# $WRITE_CHUNK bytes; 2,000 files created, written, closed and renamed), and
# the run's report lines written and flushed one by one into a pipe.
python3 - "$W_PHASES" "$H_PHASES" "$HE_PHASES" "$E_PHASES" "$QF_BIG" "$QF_SMALL" "$WF_BIG" "$WF_SMALL" \
  "$WF_LINES" "$WF_SMALL_CHECKED" <<'PY'
import sys
window, headless, headless_wine, wine = ([float(x) for x in a.split()] for a in sys.argv[1:5])
qt_big, qt_small, write_big, write_small, lines, write_small_checked = (float(x) for x in sys.argv[5:11])
names = ["start", "lists", "check", "big file", "small files", "exit"]
print(f"    {'phase (s)':<12} {'window':>9}{'headless':>9}{'headless.exe':>14}{'Tarnwick.exe':>14}"
      "  Wine's floors: Qt's GETs + Win32 writes")
floors = {"big file": f"{qt_big:.2f} + {write_big:.2f}",
          "small files": f"{qt_small:.2f} + {write_small:.2f} ({write_small_checked:.2f} with the link checks;"
                          f" {lines:.2f} for the lines)"}
for i, name in enumerate(names, start=1):
    row = [window[i], headless[i], headless_wine[i], wine[i]]
    print(f"    {name:<12} " + "".join(f"{v:9.2f}" if j < 2 else f"{v:14.2f}" for j, v in enumerate(row))
          + "  " + floors.get(name, ""))
print(f"    {'total':<12} " + "".join(f"{v:9.2f}" if j < 2 else f"{v:14.2f}"
                                   for j, v in enumerate([window[0], headless[0], headless_wine[0], wine[0]])))
PY
