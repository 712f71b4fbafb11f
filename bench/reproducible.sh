#!/usr/bin/env bash
# ./dev bench reproducible: builds Tarnwick.exe and Wexmoor.exe twice, from two
# clones of the same commit in folders of different names and depths, and
# compares what lands in dist/ byte for byte. Both builds use this machine's Qt
# kit (built once per machine). Prints, per program, "identical" or the
# number of differing bytes with the first differing offsets and the PE
# section that holds each.
#
# Settings: BENCH_REPRO_DIR (default: a new temporary folder, removed at the
# end unless BENCH_KEEP=1), BENCH_REPRO_COMMIT (default HEAD; uncommitted
# changes are not part of the comparison).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
COMMIT=$(git -C "$ROOT" rev-parse "${BENCH_REPRO_COMMIT:-HEAD}")
WORK=${BENCH_REPRO_DIR:-$(mktemp -d)}
[ -n "${BENCH_REPRO_DIR:-}" ] || [ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK"

# Two folders that differ in name and in depth, so that any path that leaks
# into a program shows as a difference (and in length, as a shift).
TREES=("$WORK/first" "$WORK/the-second/clone-in-a-deeper-folder")
for tree in "${TREES[@]}"; do
  rm -rf "$tree"
  mkdir -p "$(dirname "$tree")"
  git clone -q --no-checkout "$ROOT" "$tree"
  git -C "$tree" checkout -q "$COMMIT"
done

build() { # TREE: the two programs only, as ./dev demo builds them
  local tree=$1 start=$SECONDS
  {
    cmake -S "$tree" -B "$tree/B" -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$tree/B" --target wexmoor -j "$(nproc)" &&
    cmake --build "$tree/B" --target tarnwick-windows-configure &&
    cmake --build "$tree/B/patcher-windows" --target Tarnwick -j "$(nproc)"
  } >"$tree.build.log" 2>&1 || { echo "bench: the build in $tree failed:" >&2; tail -20 "$tree.build.log" >&2; exit 1; }
  echo "built $tree in $((SECONDS - start)) s"
}

echo "commit $COMMIT"
for tree in "${TREES[@]}"; do build "$tree"; done

compare() { # NAME
  local a=${TREES[0]}/B/dist/$1 b=${TREES[1]}/B/dist/$1
  python3 - "$a" "$b" "$1" <<'PY'
import struct, sys
a, b, name = sys.argv[1], sys.argv[2], sys.argv[3]
x, y = open(a, "rb").read(), open(b, "rb").read()
def sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0] + 4
    count, optional = struct.unpack_from("<H", data, pe + 2)[0], struct.unpack_from("<H", data, pe + 16)[0]
    table = pe + 20 + optional
    out = []
    for i in range(count):
        raw = table + 40 * i
        sname = data[raw:raw + 8].rstrip(b"\0").decode("ascii", "replace")
        size, start = struct.unpack_from("<II", data, raw + 16)
        out.append((start, start + size, sname))
    return out
def where(offset):
    for start, end, sname in sections(x):
        if start <= offset < end:
            return sname
    return "headers"
if x == y:
    print(f"{name}: identical ({len(x)} bytes)")
    sys.exit(0)
diffs = [i for i in range(min(len(x), len(y))) if x[i] != y[i]]
print(f"{name}: DIFFERS: sizes {len(x)} and {len(y)}, {len(diffs)} differing bytes in the common length")
for i in diffs[:10]:
    print(f"  byte {i:#x} in {where(i)}: {x[i]:#04x} against {y[i]:#04x}")
sys.exit(1)
PY
}

result=0
for program in Tarnwick.exe Wexmoor.exe; do compare "$program" || result=1; done
exit $result
