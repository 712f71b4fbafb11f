#!/usr/bin/env bash
# ./dev bench sha1: the launcher's SHA-1 against coreutils sha1sum on the same
# file in the same run, page cache warm. Target: our throughput >= sha1sum's.
# Each part is one function listed in PARTS; `./dev bench sha1 PART...` runs
# only those. Part "file": one BENCH_MIB (default 512) MiB file, each tool
# BENCH_RUNS times (default 3), best wall and best CPU (user + system) time of
# each; our portable engine's figure is shown beside when the CPU has SHA
# instructions. Part "http": the transfer side of the same update path under
# Wine, HttpGetFile against a bare WinHTTP loop (bench/http-wine.sh).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
BUILD_DIR=${BUILD_DIR:-$ROOT/B}
RUNS=${BENCH_RUNS:-3}
MIB=${BENCH_MIB:-512}
PARTS=(file http)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bench-sha1.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Best wall time and best CPU time (user + system) in seconds of BENCH_RUNS
# runs of a command, as "WALL CPU"; the CPU figure is the steadier one on a
# machine that other work shares.
best_times() {
  local wall= cpu=
  for _ in $(seq "$RUNS"); do
    timed "$@"
    if [ -z "$wall" ] || [ "$WALL_MS" -lt "$wall" ]; then wall=$WALL_MS; fi
    if [ -z "$cpu" ] || [ "$CPU_MS" -lt "$cpu" ]; then cpu=$CPU_MS; fi
  done
  calc "f'{$wall / 1000:.3f} {$cpu / 1000:.3f}'"
}

# One result row: label, size in MiB, "WALL CPU".
row() {
  python3 -c "
import sys
label, mib, wall, cpu = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
print(f'  {label:<22} wall {wall:6.3f} s {mib / wall:6.0f} MiB/s   cpu {cpu:6.3f} s {mib / max(cpu, 1e-9):6.0f} MiB/s')
" "$1" "$2" $3
}

part_file() {
  "$ROOT/dev" ensure coreutils time python3
  cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD_DIR" --target launcher_sha1_bench -j "$(nproc)" >/dev/null
  local driver=$BUILD_DIR/bench/launcher_sha1_bench file=$WORK/data.bin
  echo "sha1 file: preparing $MIB MiB..."
  head -c $((MIB * 1024 * 1024)) /dev/urandom >"$file"
  cat "$file" >/dev/null

  "$driver" "$file" >"$WORK/ours.sum" 2>/dev/null
  sha1sum "$file" >"$WORK/theirs.sum"
  cmp -s "$WORK/ours.sum" "$WORK/theirs.sum" || { echo "digests differ:" >&2; cat "$WORK/ours.sum" "$WORK/theirs.sum" >&2; exit 1; }
  local engine ours theirs portable=
  engine=$("$driver" "$file" 2>&1 >/dev/null | cut -d' ' -f1)

  ours=$(best_times "$driver" "$file")
  theirs=$(best_times sha1sum "$file")
  [ "$engine" = portable ] || portable=$(best_times "$driver" "$file" portable)
  printf 'sha1 file (%s MiB, page cache warm, best of %s each):\n' "$MIB" "$RUNS"
  row "ours ($engine)" "$MIB" "$ours"
  [ -z "$portable" ] || row "ours (portable)" "$MIB" "$portable"
  row "sha1sum" "$MIB" "$theirs"
  python3 -c "
import sys
o, t = [float(x) for x in sys.argv[1:3]], [float(x) for x in sys.argv[3:5]]
print(f'  ours / sha1sum throughput: wall {t[0] / o[0]:.2f}x, cpu {t[1] / o[1]:.2f}x (target >= 1.0)')
" $ours $theirs
}

part_http() {
  echo
  BUILD_DIR=$BUILD_DIR "$ROOT/bench/http-wine.sh"
}

selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=("${PARTS[@]}")
for part in "${selected[@]}"; do
  declare -F "part_$part" >/dev/null || { echo "sha1: no part '$part' (parts: ${PARTS[*]})" >&2; exit 2; }
  "part_$part"
done
