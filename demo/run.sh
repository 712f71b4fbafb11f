#!/usr/bin/env bash
# ./dev demo: the whole chain on this machine, on loopback. Builds both
# programs with settings that point at two local servers, publishes a small
# sample game with the operator tools, prepares an installation that is partly
# out of date, runs Tarnwick.exe under Wine, presses its start button, lets
# Wexmoor (which Tarnwick.exe starts) update the client library and start the
# game, and reports each stage. The lists are published with a signed index
# (a minisign key pair the demo makes once) and Tarnwick.exe is built with
# that public key, so it installs only what the key signed; the update
# server's manifests are signed with the same pair and Wexmoor.exe is built
# with the same public key, so it too installs only what the key signed. The first run on a machine also builds the Qt
# kit for Windows that Tarnwick.exe links (about 35 minutes, once).
# With $DISPLAY set the windows appear there and the person presses the
# buttons; otherwise an Xvfb display is used, the demo presses them itself and
# screenshots are kept. DEMO_AUTO=1 presses them on a real display too.
#
# Settings: DEMO_BUILD_DIR (default B-demo), DEMO_HEADLESS=1 to use Xvfb even
# when $DISPLAY is set.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${DEMO_BUILD_DIR:-$ROOT/B-demo}
WORK=$BUILD/demo
SAMPLE=$BUILD/sample-game
UPDATE_STATE=$BUILD/launcher/test-servers   # the launcher build's CA tool looks here
UPDATE_ROOT=$WORK/update-root
PATCH_ROOT=$WORK/patch-root
GAME_BUILD=$WORK/game-build
INSTALL=$WORK/installation
SHOTS=$WORK/screenshots
export WINEPREFIX=$WORK/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64

mkdir -p "$WORK/logs"
echo "demo: installing what is missing (log: $WORK/logs/packages.txt)"
"$ROOT/dev" ensure xvfb xauth x11-utils xdotool imagemagick wine wine64 python3 >"$WORK/logs/packages.txt" 2>&1 ||
  { echo "demo: could not install the packages it needs (see $WORK/logs/packages.txt)" >&2; exit 1; }

# --- report ----------------------------------------------------------------
STAGES=()
failed=0
stage() { # stage OK|FAIL TEXT
  STAGES+=("$(printf '%-4s %s' "$1" "$2")")
  echo "demo: [$1] $2"
  [ "$1" = OK ] || { failed=1; diagnose; }
}
report() {
  echo
  echo "demo report"
  printf '  %s\n' "${STAGES[@]}"
  [ -d "$SHOTS" ] && [ -n "$(ls -A "$SHOTS" 2>/dev/null)" ] && echo "  screenshots: $SHOTS"
  echo "  logs: $WORK/logs"
}
die() { stage FAIL "$1"; exit 1; }
# What a failed stage leaves to go on: the windows on the display, the Wine
# processes, and the ends of the programs' logs (also kept in the logs folder).
diagnose() {
  {
    echo "windows on ${DISPLAY:-no display}:"
    if [ -n "${DISPLAY:-}" ]; then
      local id
      for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
        echo "  $id $(xdotool getwindowname "$id" 2>/dev/null)"
      done
    fi
    echo "Wine processes of $WINEPREFIX:"
    local pid
    for pid in $(pgrep -f '\.exe|wineserver' 2>/dev/null); do
      tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
        echo "  $(ps -o pid=,etime=,args= -p "$pid" 2>/dev/null)"
    done
    local log
    for log in "$WORK"/logs/tarnwick.txt "$WORK"/logs/wine.txt; do
      [ -s "$log" ] || continue
      echo "last lines of $log:"
      tail -n 15 "$log" | sed 's/^/  /'
    done
  } 2>&1 | tee "$WORK/logs/diagnosis.txt" >&2
}

# --- clean-up of everything this run started -------------------------------
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
  report
}
trap cleanup EXIT

# Waits (bounded) until a command succeeds.
wait_for() { # SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.5
  done
}
shot() { # NAME: a screenshot of the whole (virtual) screen, headless only
  [ -n "${XVFB_DISPLAY:-}" ] || return 0
  import -display "$XVFB_DISPLAY" -window root "$SHOTS/$1.png" 2>/dev/null || true
}

rm -rf "$SHOTS" "$INSTALL"
mkdir -p "$SHOTS" "$PATCH_ROOT"

# --- 1. servers: the patch server (plain HTTP) and the HTTPS update server --
# Both are the launcher tests' file server, the update server with their
# certificate for localhost (made by their script on first use, in the folder
# where the launcher build's CA tool looks). Ports are kept from the last run
# when free, so the programs built for them are not rebuilt.
SERVERS=$WORK/servers
mkdir -p "$SERVERS" "$UPDATE_ROOT"
if [ ! -s "$UPDATE_STATE/certs/server.pem" ]; then
  { "$ROOT/launcher/tests/support/test-servers.sh" start "$UPDATE_STATE" &&
    "$ROOT/launcher/tests/support/test-servers.sh" stop "$UPDATE_STATE"; } >"$WORK/logs/certificates.txt" 2>&1 ||
    die "the demo certificates could not be made (see $WORK/logs/certificates.txt)"
fi
last_port() { cat "$SERVERS/$1.port" 2>/dev/null || echo 0; }
patch_port=$(last_port patch) update_port=$(last_port update)
rm -f "$SERVERS"/*.port
python3 "$ROOT/demo/servers.py" --state "$SERVERS" \
    --patch-root "$PATCH_ROOT" --patch-port "$patch_port" \
    --update-root "$UPDATE_ROOT" --update-port "$update_port" \
    --cert "$UPDATE_STATE/certs/server.pem" --key "$UPDATE_STATE/certs/server.key" \
    >"$WORK/logs/servers.txt" 2>&1 &
PIDS+=($!)
servers_up() { [ -s "$SERVERS/patch.port" ] && [ -s "$SERVERS/update.port" ]; }
wait_for 20 servers_up || die "the servers did not start (see $WORK/logs/servers.txt)"
PATCH_URL=http://127.0.0.1:$(cat "$SERVERS/patch.port")/
UPDATE_ORIGIN=https://localhost:$(cat "$SERVERS/update.port")
stage OK "servers: patch server $PATCH_URL, update server $UPDATE_ORIGIN (HTTPS, demo CA)"

# --- 2. the signing key pair ---------------------------------------------------
# Made once, without a password (-W) since nobody types one here; an operator
# keeps theirs with a password, offline. An index left in the patch root by an
# earlier pair does not verify with a new one, and the tool does not count on
# from an index it cannot verify: with a new pair the demo states the version
# itself. Each run's installation is new and has no recorded version, so 1
# will do here; an operator states one above the last published.
KEYS=$WORK/keys
VERSION=()
if [ ! -s "$KEYS/patchindex.pub" ] || [ ! -s "$KEYS/patchindex.key" ]; then
  mkdir -p "$KEYS"
  minisign -G -W -f -p "$KEYS/patchindex.pub" -s "$KEYS/patchindex.key" >"$WORK/logs/keys.txt" 2>&1 ||
    die "minisign could not make the key pair (see $WORK/logs/keys.txt)"
  VERSION=(--version 1)
fi
PUBLIC_KEY=$(sed -n 2p "$KEYS/patchindex.pub")
stage OK "signing key pair $KEYS/patchindex.key (public key $PUBLIC_KEY)"

# --- 3. build both programs with these two addresses and the public key -----
# New ports (first run, or a port taken meanwhile) change the settings, and
# the parts that use them are rebuilt.
# Only the Qt kit's stage lines are shown: its first build takes long.
set +e
{
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release \
        -DPATCH_SERVER_BASE_URL="$PATCH_URL" -DUPDATE_SERVER_ORIGIN="$UPDATE_ORIGIN" \
        -DPATCH_LIST_PUBLIC_KEYS="$PUBLIC_KEY" -DUPDATE_PUBLIC_KEYS="$PUBLIC_KEY" &&
  cmake --build "$BUILD" --target make-patchlists make-manifests sample_game wexmoor -j "$(nproc)" &&
  # Tarnwick.exe alone: its tests are the test run's business.
  cmake --build "$BUILD" --target tarnwick-windows-configure &&
  cmake --build "$BUILD/patcher-windows" --target Tarnwick -j "$(nproc)"
} 2>&1 | tee "$WORK/logs/build.txt" | grep --line-buffered '^windows-qt:'
built=${PIPESTATUS[0]}
set -e
[ "$built" = 0 ] || die "build failed (see $WORK/logs/build.txt)"
TOOLS=$BUILD/dist/tools
stage OK "build: $BUILD/dist/Tarnwick.exe and $BUILD/dist/Wexmoor.exe (both accept only what that key signed), tools and sample game"

# --- 4. a display, before any Wine process runs ----------------------------
# Every Wine process of the prefix must see the same display: the first one
# starts the prefix's desktop process with the display it sees, and later
# processes join that desktop while the prefix's wineserver lives. Making a
# new prefix leaves its services running for a while, so a prefix made
# without a display would show Tarnwick's window on a desktop without one.
AUTO=${DEMO_AUTO:-0}
XVFB_DISPLAY=
if [ -z "${DISPLAY:-}" ] || [ "${DEMO_HEADLESS:-0}" = 1 ]; then
  AUTO=1
  for n in $(seq 90 120); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { XVFB_DISPLAY=:$n; break; }
  done
  [ -n "$XVFB_DISPLAY" ] || die "no free X display number for Xvfb"
  Xvfb "$XVFB_DISPLAY" -screen 0 1280x800x24 -nolisten tcp >"$WORK/logs/xvfb.txt" 2>&1 &
  PIDS+=($!)
  export DISPLAY=$XVFB_DISPLAY
  wait_for 20 xdpyinfo >/dev/null 2>&1 || die "Xvfb did not start"
  stage OK "display: Xvfb $XVFB_DISPLAY (nobody at the screen: the demo presses the buttons)"
else
  stage OK "display: $DISPLAY (press Start in Tarnwick and accept the terms in Wexmoor)"
fi

# --- 5. the demo's Wine prefix, trusting the demo CA ------------------------
# A wineserver left by an earlier, interrupted run may hold another display.
[ -d "$WINEPREFIX" ] && { wineserver -k 2>/dev/null || true; }
[ -f "$WINEPREFIX/system.reg" ] || wineboot --init >"$WORK/logs/wine.txt" 2>&1 || die "Wine prefix could not be made"
wine "$BUILD/launcher/tests/support/trust_test_ca.exe" >>"$WORK/logs/wine.txt" 2>&1 ||
  die "the demo CA could not be added to the demo's Wine prefix"
# Each run asks for the terms again, as for a new Windows user, on a
# computer whose launchers have accepted no signed manifest yet.
wine reg delete 'HKCU\Software\Korvane' /v EULA /f >/dev/null 2>&1 || true
wine reg delete 'HKLM\Software\Korvane\ManifestVersions' /f >/dev/null 2>&1 || true
wine reg delete 'HKCU\Software\Korvane\ManifestVersions' /f >/dev/null 2>&1 || true
stage OK "Wine prefix $WINEPREFIX trusts the demo CA; terms not yet accepted"

# --- 6. the sample game, version 2, and its publication -----------------------
rm -rf "$GAME_BUILD"
mkdir -p "$GAME_BUILD/data/maps" "$GAME_BUILD/config" "$GAME_BUILD/saves"
cp "$SAMPLE/torvessa.exe" "$SAMPLE/config.exe" "$GAME_BUILD/"
cp "$ROOT/launcher/art/korvane.bmp" "$GAME_BUILD/"
python3 - "$GAME_BUILD" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(2)  # the same "version 2" on every run
def write(path, data):
    with open(os.path.join(root, path), "wb") as f:
        f.write(data)
write("data/world.pak", bytes(random.getrandbits(8) for _ in range(3 << 20)))
write("data/maps/town.map", b"town, version 2\n" * 4096)
write("data/maps/town.map.bak", b"town, version 1\n" * 4096)
write("config/user.ini", b"[video]\nwidth=1280\n")
write("config/keys.cfg", b"jump=space\n")
write("readme", b"Torvessa sample game, version 2\n")
PY
printf 'config/ ini|cfg\nsaves/ |sav\n' >"$WORK/exceptions-source.txt"
"$TOOLS/make-patchlists" "$GAME_BUILD" "$PATCH_ROOT" --exceptions "$WORK/exceptions-source.txt" \
  --sign-key "$KEYS/patchindex.key" --public-key "$KEYS/patchindex.pub" --expires-in 30 "${VERSION[@]}" \
  >"$WORK/logs/publish.txt" 2>&1 </dev/null || die "make-patchlists failed (see $WORK/logs/publish.txt)"
stage OK "signed: $(grep -o 'index version [0-9]* [a-z]*' "$WORK/logs/publish.txt") with $KEYS/patchindex.key, expires $(sed -n 's/^expires //p' "$PATCH_ROOT/patchindex.txt")"
mkdir -p "$UPDATE_ROOT/files"
# Manifests signed by a key pair the demo no longer has cannot give the next
# version: a new pair starts the update server's manifests afresh.
[ ${#VERSION[@]} -eq 0 ] || rm -rf "$UPDATE_ROOT/launcher" "$UPDATE_ROOT/stub"
cp "$BUILD/dist/Wexmoor.exe" "$UPDATE_ROOT/files/torvessa_KV.exe"
cp "$SAMPLE/client-2/VUVozero.dll" "$UPDATE_ROOT/files/VUVozero.dll"
SIGN=(--sign-key "$KEYS/patchindex.key" --public-key "$KEYS/patchindex.pub" --expires-in 30)
{
  "$TOOLS/make-manifests" launcher "$BUILD/dist/Wexmoor.exe" "$UPDATE_ORIGIN/files/torvessa_KV.exe" "$UPDATE_ROOT" \
      "${SIGN[@]}" &&
  "$TOOLS/make-manifests" stub "$GAME_BUILD/torvessa.exe" "$SAMPLE/client-2/VUVozero.dll" \
      "$UPDATE_ORIGIN/files/VUVozero.dll" "$UPDATE_ROOT" "${SIGN[@]}"
} >>"$WORK/logs/publish.txt" 2>&1 </dev/null || die "make-manifests failed (see $WORK/logs/publish.txt)"
stage OK "published: $(grep -c . "$PATCH_ROOT/patchlist.txt") files in the patch lists; launcher and stub manifests signed with $KEYS/patchindex.key ($(grep -o 'version [0-9]*' "$WORK/logs/publish.txt" | tail -1 | tr '\n' ' ')of the stub manifest, expires in 30 days)"

# --- 7. an installation of version 1, partly out of date ---------------------
cp -r "$GAME_BUILD" "$INSTALL"
printf 'stale world\n' >"$INSTALL/data/world.pak"          # changed: fetched
rm "$INSTALL/data/maps/town.map"                            # missing: fetched
printf '[video]\nwidth=1920\n' >"$INSTALL/config/user.ini"  # the player's: kept
cp "$BUILD/dist/Wexmoor.exe" "$INSTALL/torvessa_KV.exe"
cp "$BUILD/dist/Tarnwick.exe" "$INSTALL/Tarnwick.exe"
cp "$SAMPLE/client-1/VUVozero.dll" "$INSTALL/VUVozero.dll" # old client library
stage OK "installation $INSTALL: data/world.pak changed, data/maps/town.map missing, config/user.ini the player's, client library 1"

# --- 8. Tarnwick: lists, check, downloads ---------------------------------------
# As a player starts it: Tarnwick.exe in the installation folder, which is
# its working folder; it starts torvessa_KV.exe from there itself.
(cd "$INSTALL" && exec wine ./Tarnwick.exe) >"$WORK/logs/tarnwick.txt" 2>&1 &
TARNWICK_PID=$!
PIDS+=($TARNWICK_PID)
tarnwick_window() { xdotool search --name 'Patcher Torvessa' 2>/dev/null | head -1; }
tarnwick_shown() { [ -n "$(tarnwick_window)" ]; }
wait_for 30 tarnwick_shown || die "Tarnwick's window did not appear"
shot 1-tarnwick-started
# The index and the lists print "Succeeded." too: wait for the two game files'.
downloads_done() {
  local file
  for file in data/world.pak data/maps/town.map; do
    grep -A1 -F "/$file..." "$WORK/logs/tarnwick.txt" | grep -q '^Succeeded' || return 1
  done
}
wait_for 60 downloads_done || die "Tarnwick did not download the two files (see $WORK/logs/tarnwick.txt)"
sleep 1
shot 2-tarnwick-finished
same() { cmp -s "$GAME_BUILD/$1" "$INSTALL/$1"; }
if same data/world.pak && same data/maps/town.map && grep -q 1920 "$INSTALL/config/user.ini" &&
   grep -q 'patchindex.txt.minisig' "$WORK/logs/tarnwick.txt" && [ -s "$INSTALL/patchindex.state" ]; then
  stage OK "Tarnwick: signed index verified, lists fetched, world.pak and town.map downloaded, the player's user.ini kept"
else
  stage FAIL "Tarnwick: the installation does not match version 2 (see $WORK/logs/tarnwick.txt)"
fi

# --- 9. the start button -> the launcher under Wine -----------------------------------
if [ "$AUTO" = 1 ]; then
  # The start button's centre in window coordinates (the form's geometry).
  xdotool mousemove --window "$(tarnwick_window)" 808 424 click 1
fi
# Wexmoor's splash or terms dialog shows that Tarnwick.exe started it.
launcher_shown() { xdotool search --name '^Korvane Launcher$' >/dev/null 2>&1; }
wait_for 600 launcher_shown || die "the start button did not start the launcher"
stage OK "start button: Tarnwick.exe started torvessa_KV.exe"
# A process that ended but was not yet reaped counts as ended.
running() { local stat; stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1; stat=${stat##*) }; [ "${stat%% *}" != Z ]; }
tarnwick_ended() { ! running "$TARNWICK_PID"; }
wait_for 15 tarnwick_ended &&
  stage OK "Tarnwick ended after starting the launcher" ||
  stage FAIL "Tarnwick still runs 15 s after the start button"

# --- 10. Wexmoor: terms, self-update check, client library update, game -------------------
click() { wine "$SAMPLE/demo-click.exe" "$@" >/dev/null 2>&1; }
if [ "$AUTO" = 1 ]; then
  if click 'Korvane Launcher' '' 60; then
    sleep 1
    shot 3-launcher-terms
    click 'Korvane Launcher' 'I Accept' 10 && stage OK "Wexmoor asked for the terms; the demo accepted them" ||
      stage FAIL "could not press 'I Accept'"
  else
    stage FAIL "Wexmoor did not ask for the terms"
  fi
fi
if wait_for 600 test -s "$INSTALL/game-started.txt"; then
  sleep 1
  shot 4-game-started
  line=$(sed -n 2p "$INSTALL/game-started.txt")
  # The update server's log shows that Wexmoor fetched both signatures.
  signatures=$(grep -c 'manifest.json.minisig HTTP/1.1" 200' "$WORK/logs/servers.txt" || true)
  if cmp -s "$INSTALL/VUVozero.dll" "$SAMPLE/client-2/VUVozero.dll" && grep -q 'client library 2' "$INSTALL/game-started.txt" &&
     [ "${signatures:-0}" -ge 2 ]; then
    stage OK "Wexmoor verified the signed launcher and stub manifests and updated VUVozero.dll to client library 2"
  else
    stage FAIL "VUVozero.dll is not client library 2, or Wexmoor fetched no signature (see $WORK/logs/servers.txt)"
  fi
  case "$line" in
    *--korvane-launcher*) stage OK "the game started: $line" ;;
    *) stage FAIL "the game started without --korvane-launcher: $line" ;;
  esac
  [ "$AUTO" = 1 ] && click Torvessa OK 10 || true
else
  stage FAIL "the game did not start (see $WORK/logs/tarnwick.txt and any message box in $SHOTS)"
  shot 4-no-game
fi
exit "$failed"
