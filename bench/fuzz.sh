#!/usr/bin/env bash
# ./dev bench fuzz: runs each libFuzzer target of the launcher core (PE
# readers, ParseSha1Hex, manifest reading, the signed manifest's members and
# signature) and of the patcher's readers (patcher/lists: the signed index's
# signature file and text, the three patch lists), all with ASan + UBSan,
# for FUZZ_SECONDS (default 60) each, or for FUZZ_RUNS inputs each when that
# is set, from small generated seeds. Findings (crash, leak,
# timeout, sanitizer report) stop that target and are kept under
# <build>/fuzz/findings; the script then exits non-zero. `./dev bench fuzz
# TARGET...` runs only the named ones (pe_image, sha1_hex, update_manifest,
# signed_manifest, minisign_signature, patch_index, patch_list, folder_list,
# exception_list).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/B}
SECONDS_EACH=${FUZZ_SECONDS:-60}
FUZZ_DIR=$BUILD_DIR/fuzz
TARGETS=(pe_image sha1_hex update_manifest signed_manifest minisign_signature patch_index patch_list folder_list exception_list)

# clang with libFuzzer and the sanitizer runtimes, from Debian.
"$ROOT/dev" ensure clang-14 libclang-rt-14-dev cmake make python3 nlohmann-json3-dev libssl-dev
for part in launcher patcher; do
  cmake -S "$ROOT/$part/tests/fuzz" -B "$FUZZ_DIR/build/$part" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
  cmake --build "$FUZZ_DIR/build/$part" -j "$(nproc)" >/dev/null
done

rm -rf "$FUZZ_DIR/seeds"
python3 "$ROOT/launcher/tests/fuzz/make_seeds.py" "$FUZZ_DIR/seeds"
# The patcher's seeds: the signed-index fixtures that minisign made, and one
# small list of each kind.
SIGNED=$ROOT/common/tests/fixtures/signed
mkdir -p "$FUZZ_DIR/seeds/"{minisign_signature,patch_index,patch_list,folder_list,exception_list}
cp "$SIGNED"/*.minisig "$FUZZ_DIR/seeds/minisign_signature/"
cp "$SIGNED/patchindex.txt" "$FUZZ_DIR/seeds/patch_index/"
printf 'data/maps/town.map.bak %s\r\nreadme %s\n' "$(printf '0%.0s' {1..64})" "$(printf 'f%.0s' {1..64})" \
  >"$FUZZ_DIR/seeds/patch_list/two"
printf 'data\ndata/maps\n' >"$FUZZ_DIR/seeds/folder_list/two"
printf 'config/ ini|cfg\nsaves/ |sav\n' >"$FUZZ_DIR/seeds/exception_list/two"
# A signed manifest's members, a NUL, then a signature file minisign made.
mkdir -p "$FUZZ_DIR/seeds/signed_manifest"
{ printf '{"path": "/launcher/manifest.json", "sha1": "%s", "url": "https://h/x", "sha256": "%s", "size": 3, "version": 9, "expires": "2030-01-01T00:00:00Z"}\0' \
    "$(printf 'a%.0s' {1..40})" "$(printf 'b%.0s' {1..64})"; cat "$SIGNED/key1.minisig"; } \
  >"$FUZZ_DIR/seeds/signed_manifest/members-and-signature"

selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=("${TARGETS[@]}")
failed=()
for target in "${selected[@]}"; do
  binary=$(ls "$FUZZ_DIR"/build/*/fuzz_"$target" 2>/dev/null | head -1)
  [ -n "$binary" ] && [ -x "$binary" ] || { echo "fuzz: no target '$target' (targets: ${TARGETS[*]})" >&2; exit 2; }
  corpus=$FUZZ_DIR/corpus/$target
  findings=$FUZZ_DIR/findings/$target
  mkdir -p "$corpus" "$findings"
  extra=()
  case $target in update_manifest|signed_manifest) extra+=(-dict="$ROOT/launcher/tests/fuzz/manifest.dict") ;; esac
  case $target in minisign_signature|patch_index) extra+=(-dict="$ROOT/patcher/tests/fuzz/index.dict") ;; esac
  if [ -n "${FUZZ_RUNS:-}" ]; then
    limit=(-runs="$FUZZ_RUNS")
    echo "fuzz $target: $FUZZ_RUNS inputs"
  else
    limit=(-max_total_time="$SECONDS_EACH")
    echo "fuzz $target: ${SECONDS_EACH}s"
  fi
  # The corpus grows across runs; the seeds are read but never written to.
  if "$binary" "$corpus" "$FUZZ_DIR/seeds/$target" "${limit[@]}" -timeout=10 \
       -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" \
       "${extra[@]}" >"$FUZZ_DIR/$target.log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added)|^#[0-9]+.*DONE' "$FUZZ_DIR/$target.log" | sed 's/^/  /'
  else
    echo "  FINDING: see $FUZZ_DIR/$target.log and $findings" >&2
    grep -E 'ERROR|SUMMARY|runtime error' "$FUZZ_DIR/$target.log" | head -5 | sed 's/^/  /' >&2
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no findings"
