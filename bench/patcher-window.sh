#!/usr/bin/env bash
# ./dev bench patcher-window: the whole patch run of Tarnwick with its real
# window on an Xvfb display (list download, check of an empty installation,
# game file downloads, progress shown), against the headless game file queue
# of bench/downloads.sh fetching the same files from the same loopback nginx:
# one 1 GiB file and 2,000 files of 16 KiB.
# Prints the wall time of both, the ratio and the window's peak memory, and
# the targets: window <= 1.3x headless; peak memory < 120 MB. The same run of
# Tarnwick.exe under Wine on the same display is shown beside them.
# Each client runs BENCH_RUNS times (default 3): best wall time, highest peak.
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
cmake --build "$BUILD_DIR/patcher-windows" --target tarnwick_loopback -j "$(nproc)" >/dev/null
TARNWICK_EXE=$BUILD_DIR/patcher-windows/patcher/tests/gui/loopback-dist/Tarnwick.exe
# The program as shipped, built from the same sources with the build tree's
# loopback patch server URL (the one the window tests use).
TARNWICK=$BUILD_DIR/patcher/tests/gui/loopback-dist/Tarnwick
SETTINGS=$BUILD_DIR/patcher/tests/gui/tarnwick_settings_loopback/PatcherSettings.cpp
HEADLESS=$BUILD_DIR/bench/tarnwick_download_bench
PORT=$(sed -n 's|^ *QStringLiteral("http://127.0.0.1:\([0-9]*\)/"),$|\1|p' "$SETTINGS")
[ -n "$PORT" ] || { echo "no loopback port in $SETTINGS" >&2; exit 1; }
if ! python3 -c "import socket; s = socket.socket(); s.bind(('127.0.0.1', $PORT))" 2>/dev/null; then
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
printf '#!/bin/sh\nexec wine %q\n' "$TARNWICK_EXE" >"$WORK/tarnwick-wine"
chmod +x "$WORK/tarnwick-wine"

# Starts the window in an empty installation folder, waits for the last
# "Succeeded." of the run (3 lists + every file), then ends it: the window
# would now wait for the start button. Prints the seconds from start to then.
cat >"$WORK/window-run.py" <<'PY'
import os, signal, subprocess, sys, time
program, folder, time_file, expected = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
start = time.monotonic()
run = subprocess.Popen(["/usr/bin/time", "-v", "-o", time_file, program], cwd=folder,
                       stdout=subprocess.PIPE, stderr=open(os.path.join(folder, "..", "window.err"), "wb"))
done = 0
for line in run.stdout:
    if line == b"Succeeded.\n":
        done += 1
        if done == expected:
            break
elapsed = time.monotonic() - start
with open(f"/proc/{run.pid}/task/{run.pid}/children") as children:
    for pid in children.read().split():
        os.kill(int(pid), signal.SIGTERM)
run.wait()
if done != expected:
    sys.exit(f"the window ended after {done} of {expected} successful transfers")
print(f"{elapsed:.3f}")
PY

# run CLIENT: one timed run into a fresh installation folder; sets WALL and
# PEAK_KB and checks that every file arrived intact.
run() {
  local client=$1 out=$WORK/install
  rm -rf "$out"
  mkdir -p "$out"
  case $client in
    window|wine)
      local program=$TARNWICK
      [ "$client" = wine ] && program=$WORK/tarnwick-wine
      WALL=$(DISPLAY=$DISPLAY_NAME XDG_RUNTIME_DIR=$WORK python3 "$WORK/window-run.py" "$program" "$out" \
             "$WORK/time.txt" $((FILES + 3))) || { echo "window run failed:" >&2; tail -5 "$WORK/window.err" >&2; exit 1; }
      ;;
    headless)
      mkdir -p "$out/small"
      local start end
      start=$EPOCHREALTIME
      (cd "$out" && /usr/bin/time -v -o "$WORK/time.txt" "$HEADLESS" "$WORK/files.urls" >/dev/null 2>"$WORK/headless.err") \
        || { echo "headless run failed:" >&2; tail -5 "$WORK/headless.err" >&2; exit 1; }
      end=$EPOCHREALTIME
      WALL=$(python3 -c "print(f'{$end - $start:.3f}')")
      ;;
  esac
  PEAK_KB=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
  cmp -s "$out/big.bin" "$WORK/www/big.bin" || { echo "$client: big.bin differs" >&2; exit 1; }
  diff -rq "$out/small" "$WORK/www/small" >/dev/null || { echo "$client: small files differ" >&2; exit 1; }
  rm -rf "$out"
}


echo "runs per client: $RUNS (best wall time, highest peak memory); $FILES files, 1 GiB + 2,000 x 16 KiB"
best headless; H_WALL=$BEST_WALL; H_PEAK=$MAX_PEAK_KB
best window;   W_WALL=$BEST_WALL; W_PEAK=$MAX_PEAK_KB
best wine;     E_WALL=$BEST_WALL; E_PEAK=$MAX_PEAK_KB
RATIO=$(calc "f'{$W_WALL / $H_WALL:.2f}'")
WINE_RATIO=$(calc "f'{$E_WALL / $W_WALL:.2f}'")
printf '    headless queue : %8s s  peak %7d kB  (downloads only)\n' "$H_WALL" "$H_PEAK"
printf '    Tarnwick window: %8s s  peak %7d kB  (start, lists, check, downloads, window on Xvfb)\n' "$W_WALL" "$W_PEAK"
printf '    Tarnwick.exe   : %8s s  peak %7d kB  (the same run under Wine on the same display; %s x the Linux window)\n' \
  "$E_WALL" "$E_PEAK" "$WINE_RATIO"
echo "    wall time window/headless = $RATIO (target <= 1.3: $(verdict "$RATIO <= 1.3"));" \
     "window peak $((W_PEAK / 1024)) MiB (target < 120 MB: $(verdict "$W_PEAK * 1024 < 120e6"))"
