#!/usr/bin/env bash
# The patch check worker (the real firstThread, headless) over trees whose
# files are all present and match their patch list, random content:
#   (a) 64 files of 32 MiB, (b) 20,000 files of 4 KiB, (c) 100,000 of 4 KiB.
# The full check (--full: every file read, as the program's --verify) digests
# on one thread and on its default number of threads (the machine's cores),
# against `openssl dgst -sha256` and `sha256sum` over the same files in the
# same run ((a) and (b)). Beside it the remembered check: the same driver
# without --full, right after a full check of the same tree wrote the record,
# so every file is unchanged and takes its recorded digest unread.
# Warm: every file was read before, all of it is in the page cache.
# Cold: before each run the tree's pages (files, lists, record) are dropped
# from the page cache with posix_fadvise(POSIX_FADV_DONTNEED) on every file.
# This container cannot write /proc/sys/vm/drop_caches, so the kernel's cache
# of directory entries and inodes stays warm (a stat reads nothing from disk),
# and so do the pages of the programs and libraries.
# Figures: best of three rounds, wall and CPU time in milliseconds of each
# process, and for the check's driver the check's own wall time ("check",
# from the worker's start to its result: the process's start, Qt's loading
# and /usr/bin/time cost some 100 ms around it whatever the tree); a check's
# peak memory is the largest maximum resident set size that /usr/bin/time -v
# reports over its runs.
# Targets (two cores): parallel check <= 0.60 x openssl's wall time on (a),
# <= 0.83 x on (b) and no slower than the one-thread check there; peak memory
# of any check < 40 MB on (a) and (b), < 60 MB on (c); the remembered check
# <= 0.02 x the full parallel check's wall time, warm and cold, compared on
# the check's own time (the process's is printed beside it).
#
# The same driver built for Windows against Tarnwick.exe's static kit runs
# under Wine in a prefix of the benchmark's own with a persistent wineserver
# (so Wine's own start-up is mostly not timed); target: at most 1.5 x the
# native parallel check's wall time, and its remembered check <= 0.10 x its
# own full check. Its record holds Windows stamps: each of its remembered runs
# follows a full run of the same build. BENCH_MANY_WINE_RUNS (default 3) sets
# how many rounds (c) runs under Wine. Beside it, bare Win32 reads of the same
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
MANY_FILES=${BENCH_MANY_FILES:-100000}
MANY_WINE_RUNS=${BENCH_MANY_WINE_RUNS:-3}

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

echo "bench: writing $BIG_FILES files of $BIG_MIB MiB, $SMALL_FILES and $MANY_FILES files of $SMALL_KIB KiB under $WORK" >&2
mkdir -p "$WORK/big/data/paks"
for i in $(seq -w 1 "$BIG_FILES"); do
  head -c $((BIG_MIB * 1048576)) /dev/urandom >"$WORK/big/data/paks/part$i.pak"
done
# 100 files per folder, as a game's many small assets would be spread out.
for tree in small many; do
  count=$SMALL_FILES
  if [ "$tree" = many ]; then count=$MANY_FILES; fi
  python3 - "$WORK/$tree" "$count" $((SMALL_KIB * 1024)) <<'PY'
import os, sys
root, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    folder = os.path.join(root, "assets", "set%04d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "item%06d.dat" % i), "wb") as f:
        f.write(os.urandom(size))
PY
done

# The patch list of each tree, from sha256sum (whose pass also fills the page
# cache); cat reads everything once more so nothing is left on disk only.
for tree in big small many; do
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
declare -A wall_ms cpu_ms peak_kib check_ms
measure() {
  local name=$1 check
  shift
  timed "$@"
  check=$(tr -d '\r' <"$WORK/out.txt" | sed -n 's/^check ms: //p')
  if [ -n "$check" ] && { [ -z "${check_ms[$name]:-}" ] || verdict_true "$check < ${check_ms[$name]}"; }; then
    check_ms[$name]=$check
  fi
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

# evict: drops the current tree's pages from the page cache (see above).
evict() {
  python3 - <<'PY'
import os
for folder, _, names in os.walk("."):
    for name in names:
        fd = os.open(os.path.join(folder, name), os.O_RDONLY)
        try:
            os.fdatasync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)
PY
}

# measure_cold NAME COMMAND...: measure_check after evicting the tree.
measure_cold() {
  evict
  measure_check "$@"
}

megabytes() { awk -v k="$1" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }'; }
verdict_true() { awk "BEGIN { exit !($1) }"; }
row() {
  local check=
  if [ -n "${check_ms[$2]:-}" ]; then check=$(printf '%9s ms check' "${check_ms[$2]}"); else check=$(printf '%15s' ''); fi
  printf '    %-30s %s %7s ms wall %7s ms CPU%s\n' "$1" "$check" "${wall_ms[$2]}" "${cpu_ms[$2]}" "${3:-}"
}
memory() {
  echo "peak memory $(megabytes "${peak_kib[$1]}") MB, target < $memory_target: $(verdict "${peak_kib[$1]} * 1024 / 1e6 < $memory_target")"
}
# remembered_row LABEL NAME FULL SHARE: the remembered check against a full
# one of the same build on the same tree.
remembered_row() {
  local share
  share=$(awk -v a="${check_ms[$2]}" -v b="${check_ms[$3]}" 'BEGIN { printf "%.4f", a / b }')
  row "$1" "$2" "  ($(awk -v s="$share" 'BEGIN { printf "%.1f", s * 100 }')% of the full check, target <= $(awk -v t="$4" 'BEGIN { printf "%g", t * 100 }')%: $(verdict "$share <= $4"); process $(ratio "${wall_ms[$2]}" "${wall_ms[$3]}") x; $(memory "$2"))"
}

echo "patch check, every file present and matching."
echo "Best of $RUNS rounds; each round runs the tools one after the other."
for tree in big small many; do
  cd "$WORK/$tree"
  mapfile -t files <"$WORK/$tree.files"
  wall_ms=() cpu_ms=() peak_kib=() check_ms=()
  # (c) has too many files for one command line: no peers there.
  wine_rounds=$RUNS peers=yes memory_target=40
  if [ "$tree" = many ]; then wine_rounds=$MANY_WINE_RUNS peers= memory_target=60; fi
  for round in $(seq "$RUNS"); do
    # Warm. Each remembered run follows a full run of the same build.
    if [ -n "$peers" ]; then measure_check single "$DRIVER" --full --threads 1; fi
    measure_check parallel "$DRIVER" --full
    threads=$(sed -n 's/^threads: //p' "$WORK/out.txt")
    measure_check remembered "$DRIVER"
    if [ -n "${BENCH_WINE_CHECK:-}" ] && [ "$round" -le "$wine_rounds" ]; then
      measure_check wine wine "$BENCH_WINE_CHECK" --full
      measure_check wine_remembered wine "$BENCH_WINE_CHECK"
    fi
    if [ -n "${WINE_FLOOR:-}" ] && [ -n "$peers" ]; then measure floor wine "$WINE_FLOOR"; fi
    if [ -n "$peers" ]; then
      measure openssl openssl dgst -sha256 "${files[@]}"
      measure sha256sum sha256sum "${files[@]}"
    fi
    # Cold: the same, each run after the tree left the page cache.
    measure_cold cold_parallel "$DRIVER" --full
    measure_cold cold_remembered "$DRIVER"
    if [ -n "${BENCH_WINE_CHECK:-}" ] && [ "$round" -le "$wine_rounds" ]; then
      measure_cold cold_wine wine "$BENCH_WINE_CHECK" --full
      measure_cold cold_wine_remembered wine "$BENCH_WINE_CHECK"
    fi
    # The next round's warm runs find the tree in the page cache again.
    xargs -d '\n' -a "$WORK/$tree.files" cat patchlist.txt >/dev/null
  done
  case $tree in
    big) echo "  (a) $BIG_FILES files of $BIG_MIB MiB:"; target=0.60 ;;
    small) echo "  (b) $SMALL_FILES files of $SMALL_KIB KiB:"; target=0.83 ;;
    many) echo "  (c) $MANY_FILES files of $SMALL_KIB KiB (under Wine best of $wine_rounds):" ;;
  esac
  if [ -n "$peers" ]; then
    single_ratio=$(ratio "${wall_ms[single]}" "${wall_ms[openssl]}")
    parallel_ratio=$(ratio "${wall_ms[parallel]}" "${wall_ms[openssl]}")
    row "full check, 1 thread" single "  ($single_ratio x openssl wall; $(memory single))"
    row "full check, $threads threads" parallel \
      "  ($parallel_ratio x openssl wall, target <= $target: $(verdict "$parallel_ratio <= $target"); $(memory parallel))"
  else
    row "full check, $threads threads" parallel "  ($(memory parallel))"
  fi
  if [ "$tree" = small ]; then
    to_single=$(ratio "${wall_ms[parallel]}" "${wall_ms[single]}")
    echo "    parallel / 1 thread: $to_single x wall, target <= 1.00: $(verdict "$to_single <= 1.00")"
  fi
  remembered_row "remembered check" remembered parallel 0.02
  row "cold: full check" cold_parallel "  ($(memory cold_parallel))"
  remembered_row "cold: remembered check" cold_remembered cold_parallel 0.02
  if [ -n "${BENCH_WINE_CHECK:-}" ]; then
    wine_ratio=$(ratio "${wall_ms[wine]}" "${wall_ms[parallel]}")
    row "under Wine, full" wine \
      "  ($wine_ratio x the native parallel check, target <= 1.50: $(verdict "$wine_ratio <= 1.50"); $(memory wine))"
    remembered_row "under Wine, remembered" wine_remembered wine 0.10
    row "cold: under Wine, full" cold_wine "  ($(memory cold_wine))"
    remembered_row "cold: under Wine, remembered" cold_wine_remembered cold_wine 0.10
  fi
  if [ -n "${WINE_FLOOR:-}" ] && [ -n "$peers" ]; then
    row "Win32 reads under Wine" floor "  (attributes, open, read, close of each file, nothing digested: Wine's floor)"
  fi
  if [ -n "$peers" ]; then
    row "openssl dgst -sha256" openssl
    row "sha256sum" sha256sum
  fi
done
