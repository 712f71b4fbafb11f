#!/usr/bin/env bash
# The patch check worker (the real firstThread, headless) over two trees whose
# files are all present and match their patch list, digesting on one thread
# and on its default number of threads (the machine's cores), against
# `openssl dgst -sha256` and `sha256sum` over the same files in the same run:
#   (a) 64 files of 32 MiB, (b) 20,000 files of 4 KiB, random content.
# Every file is read once before any timing, so all of them read from the page
# cache. Figures: best of three rounds, wall and CPU time in milliseconds;
# a check's peak memory is the largest maximum resident set size that
# /usr/bin/time -v reports over its runs.
# Targets (two cores): parallel check <= 0.60 x openssl's wall time on (a),
# <= 0.83 x on (b) and no slower than the one-thread check there; peak memory
# of either check < 40 MB.
#
# The same driver built for Windows against Tarnwick.exe's static kit runs
# under Wine in a prefix of the benchmark's own with a persistent wineserver
# (so Wine's own start-up is mostly not timed); target: at most 1.5 x the
# native parallel check's wall time. Beside it, bare Win32 reads of the same
# files under Wine (bench/win32_read_floor.c) show the floor that Wine's file
# calls set. BENCH_WINE_CHECK=<a Windows build of the
# driver> measures another one; BENCH_WINE_CHECK= (empty) leaves the row out.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
BUILD_DIR=${BUILD_DIR:-$ROOT/B}
RUNS=3
BIG_FILES=${BENCH_BIG_FILES:-64}
BIG_MIB=${BENCH_BIG_MIB:-32}
SMALL_FILES=${BENCH_SMALL_FILES:-20000}
SMALL_KIB=${BENCH_SMALL_KIB:-4}

"$ROOT/dev" ensure time
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --target tarnwick_patch_check_bench -j "$(nproc)" >/dev/null
DRIVER=$BUILD_DIR/bench/tarnwick_patch_check_bench
if [ -z "${BENCH_WINE_CHECK+set}" ]; then
  cmake --build "$BUILD_DIR" --target tarnwick-windows-configure >/dev/null
  # The driver is no target of the sub-build's default: its build files are
  # brought up to date first.
  cmake "$BUILD_DIR/patcher-windows" >/dev/null
  cmake --build "$BUILD_DIR/patcher-windows" --target tarnwick_patch_check_bench win32_read_floor -j "$(nproc)" >/dev/null
  BENCH_WINE_CHECK=$BUILD_DIR/patcher-windows/tarnwick_patch_check_bench.exe
  WINE_FLOOR=$BUILD_DIR/patcher-windows/win32_read_floor.exe
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/patch-check.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "bench: writing $BIG_FILES files of $BIG_MIB MiB and $SMALL_FILES files of $SMALL_KIB KiB under $WORK" >&2
mkdir -p "$WORK/big/data/paks"
for i in $(seq -w 1 "$BIG_FILES"); do
  head -c $((BIG_MIB * 1048576)) /dev/urandom >"$WORK/big/data/paks/part$i.pak"
done
# 100 files per folder, as a game's many small assets would be spread out.
python3 - "$WORK/small" "$SMALL_FILES" $((SMALL_KIB * 1024)) <<'PY'
import os, sys
root, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    folder = os.path.join(root, "assets", "set%03d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "item%05d.dat" % i), "wb") as f:
        f.write(os.urandom(size))
PY

# The patch list of each tree, from sha256sum (whose pass also fills the page
# cache); cat reads everything once more so nothing is left on disk only.
for tree in big small; do
  (cd "$WORK/$tree" && find . -type f | sed 's|^\./||' | LC_ALL=C sort >"$WORK/$tree.files")
  (cd "$WORK/$tree" && xargs -d '\n' -a "$WORK/$tree.files" sha256sum) |
    awk '{ print $2, $1 }' >"$WORK/$tree/patchlist.txt"
  : >"$WORK/$tree/folders.txt"
  : >"$WORK/$tree/exceptions.txt"
  (cd "$WORK/$tree" && xargs -d '\n' -a "$WORK/$tree.files" cat patchlist.txt) >/dev/null
done

if [ -n "${BENCH_WINE_CHECK:-}" ]; then
  [ -f "$BENCH_WINE_CHECK" ] || { echo "bench: BENCH_WINE_CHECK names no file: $BENCH_WINE_CHECK" >&2; exit 1; }
  "$ROOT/dev" ensure wine wine64 xvfb
  ENV_DIR=$WORK/wine-env  # a Wine prefix of the benchmark's own, apart from the tests'
  trap '"$ROOT/cmake/test-env.sh" stop "$ENV_DIR" >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT
  echo "bench: preparing a Wine prefix" >&2
  "$ROOT/cmake/test-env.sh" start "$ENV_DIR" >/dev/null
  export WINEPREFIX=$ENV_DIR/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
fi

# measure NAME COMMAND...: one run of COMMAND in the current folder (timed,
# lib.sh); keeps per NAME the best wall time, the best CPU time (user +
# system) and the largest maximum resident set size. Wall time is the target's
# measure; CPU time is printed beside it because other work on the machine
# stretches wall time but not CPU time.
declare -A wall_ms cpu_ms peak_kib
measure() {
  local name=$1
  shift
  timed "$@"
  if [ -z "${wall_ms[$name]:-}" ] || [ "$WALL_MS" -lt "${wall_ms[$name]}" ]; then wall_ms[$name]=$WALL_MS; fi
  if [ -z "${cpu_ms[$name]:-}" ] || [ "$CPU_MS" -lt "${cpu_ms[$name]}" ]; then cpu_ms[$name]=$CPU_MS; fi
  if [ "$PEAK_KB" -gt "${peak_kib[$name]:-0}" ]; then peak_kib[$name]=$PEAK_KB; fi
}

# measure_check NAME COMMAND...: measure, then insist that the check found
# every file matching.
measure_check() {
  measure "$@"
  tr -d '\r' <"$WORK/out.txt" | grep -qx 'to fetch: 0' ||
    { echo "bench: the check ($1) did not find every file matching: $(cat "$WORK/out.txt")" >&2; exit 1; }
}

megabytes() { awk -v k="$1" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }'; }
row() { printf '    %-26s %7s ms wall  %7s ms CPU%s\n' "$1" "${wall_ms[$2]}" "${cpu_ms[$2]}" "${3:-}"; }
memory() { echo "peak memory $(megabytes "${peak_kib[$1]}") MB, target < 40: $(verdict "${peak_kib[$1]} * 1024 / 1e6 < 40")"; }

echo "patch check, every file present and matching; page cache warmed first."
echo "Best of $RUNS rounds; each round runs the tools one after the other."
for tree in big small; do
  cd "$WORK/$tree"
  mapfile -t files <"$WORK/$tree.files"
  wall_ms=() cpu_ms=() peak_kib=()
  for _ in $(seq "$RUNS"); do
    measure_check single "$DRIVER" --threads 1
    measure_check parallel "$DRIVER"
    threads=$(sed -n 's/^threads: //p' "$WORK/out.txt")
    if [ -n "${BENCH_WINE_CHECK:-}" ]; then measure_check wine wine "$BENCH_WINE_CHECK"; fi
    if [ -n "${WINE_FLOOR:-}" ]; then measure floor wine "$WINE_FLOOR"; fi
    measure openssl openssl dgst -sha256 "${files[@]}"
    measure sha256sum sha256sum "${files[@]}"
  done
  if [ "$tree" = big ]; then
    echo "  (a) $BIG_FILES files of $BIG_MIB MiB:"
    target=0.60
  else
    echo "  (b) $SMALL_FILES files of $SMALL_KIB KiB:"
    target=0.83
  fi
  single_ratio=$(ratio "${wall_ms[single]}" "${wall_ms[openssl]}")
  parallel_ratio=$(ratio "${wall_ms[parallel]}" "${wall_ms[openssl]}")
  row "patch check, 1 thread" single "  ($single_ratio x openssl wall; $(memory single))"
  row "patch check, $threads threads" parallel \
    "  ($parallel_ratio x openssl wall, target <= $target: $(verdict "$parallel_ratio <= $target"); $(memory parallel))"
  if [ "$tree" = small ]; then
    to_single=$(ratio "${wall_ms[parallel]}" "${wall_ms[single]}")
    echo "    parallel / 1 thread: $to_single x wall, target <= 1.00: $(verdict "$to_single <= 1.00")"
  fi
  if [ -n "${BENCH_WINE_CHECK:-}" ]; then
    wine_ratio=$(ratio "${wall_ms[wine]}" "${wall_ms[parallel]}")
    row "Windows build under Wine" wine \
      "  ($wine_ratio x the native parallel check, target <= 1.50: $(verdict "$wine_ratio <= 1.50"); $(ratio "${wall_ms[wine]}" "${wall_ms[openssl]}") x openssl wall; $(memory wine))"
  fi
  if [ -n "${WINE_FLOOR:-}" ]; then
    row "Win32 reads under Wine" floor "  (attributes, open, read, close of each file, nothing digested: Wine's floor)"
  fi
  row "openssl dgst -sha256" openssl
  row "sha256sum" sha256sum
done
