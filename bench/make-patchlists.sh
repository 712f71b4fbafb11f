#!/usr/bin/env bash
# make-patchlists over a 2 GiB game build (64 files of 32 MiB) against
# `openssl dgst -sha256` over the same files, all from the page cache.
# Figures: the best of three runs each, in milliseconds.
#   update publish: the build is already published (the usual case: most files
#     unchanged); the tool digests every file and compares it with the served
#     copy. Target: at most 1.2 x openssl.
#   first publish: into an empty folder; the tool also copies 2 GiB, so `cp -r`
#     of the tree is printed beside it as the cost of the copy alone.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
BUILD_DIR=${BUILD_DIR:-$ROOT/B}
WORK=${BENCH_WORK:-$BUILD_DIR/bench-work/make-patchlists}
FILES=${BENCH_FILES:-64}
FILE_MIB=${BENCH_FILE_MIB:-32}
RUNS=3

"$ROOT/dev" ensure time
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --target make-patchlists -j "$(nproc)" >/dev/null
TOOL=$BUILD_DIR/dist/tools/make-patchlists

# The tree is kept between runs; it is rebuilt when its shape changes.
tree=$WORK/build
if [ "$(cat "$WORK/shape" 2>/dev/null)" != "$FILES x $FILE_MIB" ]; then
  rm -rf "$WORK"
  mkdir -p "$tree"
  echo "bench: writing $FILES files of $FILE_MIB MiB into $tree" >&2
  for i in $(seq -w 1 "$FILES"); do
    mkdir -p "$tree/pak$((10#$i % 4))"
    head -c $((FILE_MIB * 1048576)) /dev/urandom >"$tree/pak$((10#$i % 4))/data$i.pak"
  done
  echo "$FILES x $FILE_MIB" >"$WORK/shape"
fi
mapfile -t files < <(cd "$tree" && find . -type f | sort)
cat "$tree"/*/* >/dev/null  # into the page cache

# run SETUP COMMAND...: SETUP (untimed), then one timed run of COMMAND; for
# best (lib.sh).
run() {
  eval "$1"
  shift
  timed "$@"
  WALL=$WALL_MS
}

served=$WORK/served
cd "$tree"  # openssl gets the relative names, as the patch list has them
best : openssl dgst -sha256 "${files[@]}"; openssl_ms=$BEST_WALL
cd "$WORK"
best 'rm -rf "$served"; sync' "$TOOL" "$tree" "$served"; first_ms=$BEST_WALL
best : "$TOOL" "$tree" "$served"; update_ms=$BEST_WALL
best 'rm -rf "$WORK/copy"; sync' cp -r "$tree" "$WORK/copy"; copy_ms=$BEST_WALL
rm -rf "$WORK/copy"

# The same digests as openssl, or the figures mean nothing (the patch list's
# third token is the size).
diff <(cd "$tree" && openssl dgst -sha256 -r "${files[@]}" | sed 's/ \*\.\// /' | awk '{print $2, $1}' | sort) \
     <(cut -d' ' -f1,2 "$served/patchlist.txt" | sort) >/dev/null || { echo "bench: digests differ from openssl's" >&2; exit 1; }

echo "make-patchlists over $FILES x $FILE_MIB MiB (best of $RUNS, ms):"
echo "  openssl dgst -sha256:               $openssl_ms"
echo "  make-patchlists, update publish:    $update_ms  ($(ratio "$update_ms" "$openssl_ms") x openssl; target <= 1.20)"
echo "  make-patchlists, first publish:     $first_ms  ($(ratio "$first_ms" "$openssl_ms") x openssl)"
echo "  cp -r of the tree (the copy alone): $copy_ms"
