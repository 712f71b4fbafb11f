#!/usr/bin/env bash
# Starts and stops what the test run shares: one Xvfb display and one Wine
# prefix with a persistent wineserver (Wine starts in ~0.1 s instead of ~1 s
# while a server is alive). Usage: test-env.sh start|stop ENV_DIR
set -euo pipefail
action=$1
env_dir=$2
prefix=$env_dir/wineprefix
mkdir -p "$env_dir"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64

start_xvfb() {
  if [ -s "$env_dir/xvfb.pid" ] && kill -0 "$(cat "$env_dir/xvfb.pid")" 2>/dev/null; then
    return 0
  fi
  rm -f "$env_dir/display"
  # -displayfd picks a free display number, so parallel builds never collide.
  setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp \
      3>"$env_dir/display" >"$env_dir/xvfb.log" 2>&1 </dev/null &
  echo $! >"$env_dir/xvfb.pid"
  for _ in $(seq 1 100); do
    [ -s "$env_dir/display" ] && return 0
    sleep 0.1
  done
  echo "test-env: Xvfb did not start; see $env_dir/xvfb.log" >&2
  exit 1
}

case "$action" in
  start)
    start_xvfb
    export DISPLAY=":$(tr -d '\n' <"$env_dir/display")"
    if [ ! -f "$prefix/system.reg" ]; then
      echo "test-env: creating Wine prefix (once per build)"
      wineboot -i >"$env_dir/wineboot.log" 2>&1 || true
      wineserver -w
    fi
    # A persistent wineserver for the whole run; stopped by 'stop'. Wine's
    # background services (services.exe, explorer.exe, ...) are started here,
    # detached from any test's output pipes: a service started by a test would
    # inherit them and keep ctest waiting for end of file.
    setsid wineserver -p >/dev/null 2>&1 </dev/null || true
    setsid wine wineboot >/dev/null 2>&1 </dev/null || true
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    if [ -s "$env_dir/xvfb.pid" ]; then
      kill "$(cat "$env_dir/xvfb.pid")" 2>/dev/null || true
      rm -f "$env_dir/xvfb.pid" "$env_dir/display"
    fi
    ;;
  *)
    echo "usage: test-env.sh start|stop ENV_DIR" >&2
    exit 2
    ;;
esac
