#!/usr/bin/env bash
# What a build with keys adds to a patch run, against the check of an
# installation whose files are all present: an installation of 200,000 files
# of 4 KiB (a patch list of about 15 MB), published with make-patchlists
# --sign-key (a minisign key pair made for the run, no password). The added
# work (tarnwick_signed_index_bench: the index's signature, the index, and
# the SHA-256 of the three lists in the pieces in which they arrive) is timed
# beside the real check worker (tarnwick_patch_check_bench, one thread per
# core) over the same installation, page cache warm. Best of three rounds,
# wall time in milliseconds, each as a whole process.
# Target: the added time under 5% of the check's.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/B}
RUNS=3
FILES=${BENCH_INDEX_FILES:-200000}
FILE_BYTES=${BENCH_INDEX_FILE_BYTES:-4096}

"$ROOT/dev" ensure time minisign
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --target tarnwick_signed_index_bench tarnwick_patch_check_bench make-patchlists \
      -j "$(nproc)" >/dev/null
VERIFY=$BUILD_DIR/bench/tarnwick_signed_index_bench
CHECK=$BUILD_DIR/bench/tarnwick_patch_check_bench

WORK=$(mktemp -d "${TMPDIR:-/tmp}/signed-index.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "bench: writing $FILES files of $FILE_BYTES bytes under $WORK" >&2
# Short names (100 folders of 2,000), so that the list is about 15 MB.
python3 - "$WORK/build" "$FILES" "$FILE_BYTES" <<'PY'
import os, sys
root, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    folder = os.path.join(root, "s%03d" % (i // 2000))
    if i % 2000 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "i%06d" % i), "wb") as f:
        f.write(os.urandom(size))
PY
minisign -G -W -p "$WORK/bench.pub" -s "$WORK/bench.key" >/dev/null
echo "bench: publishing with make-patchlists --sign-key" >&2
"$BUILD_DIR/dist/tools/make-patchlists" "$WORK/build" "$WORK/served" --sign-key "$WORK/bench.key" \
    --public-key "$WORK/bench.pub" --expires-in 30 >/dev/null </dev/null
# The installation: the build with the served lists and index beside it.
mv "$WORK/build" "$WORK/installation"
for name in patchlist.txt folders.txt exceptions.txt patchindex.txt patchindex.txt.minisig; do
  cp "$WORK/served/$name" "$WORK/installation/"
done
rm -rf "$WORK/served"
KEY=$(sed -n 2p "$WORK/bench.pub")
cd "$WORK/installation"
find . -type f -print0 | xargs -0 cat >/dev/null  # page cache

now_ms() { date +%s%3N; }
best_check= best_verify=
for _ in $(seq "$RUNS"); do
  start=$(now_ms)
  "$CHECK" | grep -qx 'to fetch: 0' || { echo "bench: the check did not find every file matching" >&2; exit 1; }
  took=$(($(now_ms) - start))
  if [ -z "$best_check" ] || [ "$took" -lt "$best_check" ]; then best_check=$took; fi
  start=$(now_ms)
  "$VERIFY" "$KEY" | grep -qx verified || { echo "bench: the index did not verify" >&2; exit 1; }
  took=$(($(now_ms) - start))
  if [ -z "$best_verify" ] || [ "$took" -lt "$best_verify" ]; then best_verify=$took; fi
done
list_mb=$(awk -v b="$(stat -c %s patchlist.txt)" 'BEGIN { printf "%.1f", b / 1e6 }')
share=$(awk -v a="$best_verify" -v b="$best_check" 'BEGIN { printf "%.2f", 100 * a / b }')
verdict=$(awk -v s="$share" 'BEGIN { print (s < 5 ? "met" : "MISSED") }')
echo "signed index, $FILES files of $FILE_BYTES bytes, patch list $list_mb MB; best of $RUNS rounds, page cache warm."
printf '    %-44s %7s ms wall\n' "patch check, every file present" "$best_check"
printf '    %-44s %7s ms wall  (%s%% of the check, target < 5%%: %s)\n' \
    "signature, index and the lists' SHA-256" "$best_verify" "$share" "$verdict"
