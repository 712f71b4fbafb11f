#!/usr/bin/env bash
# Starts and stops the loopback test servers of the launcher's Wine tests,
# making the test CA and the certificates on first use.
# Usage: test-servers.sh start|stop STATE_DIR
#   STATE_DIR/root        files served by all three servers
#   STATE_DIR/*.port      http.port, https.port (trusted CA), untrusted.port
#   STATE_DIR/certs       ca.pem (added to the Wine prefix's Root store),
#                         server.pem for localhost, untrusted.pem (self-signed)
set -euo pipefail
action=$1
state=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
certs=$state/certs

make_certificates() {
  [ -s "$certs/server.pem" ] && [ -s "$certs/untrusted.pem" ] && return 0
  mkdir -p "$certs"
  local tmp
  tmp=$(mktemp -d "$certs/tmp.XXXXXX")
  local san="subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
      -subj "/CN=Korvane Test CA" -keyout "$tmp/ca.key" -out "$tmp/ca.pem" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=localhost" \
      -keyout "$tmp/server.key" -out "$tmp/server.csr" 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
      "extendedKeyUsage=serverAuth" "$san" >"$tmp/server.ext"
  openssl x509 -req -sha256 -days 825 -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" \
      -CAcreateserial -extfile "$tmp/server.ext" -out "$tmp/server.pem" 2>/dev/null
  # Valid in every way but one: no trusted authority signed it.
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 825 -subj "/CN=localhost" \
      -keyout "$tmp/untrusted.key" -out "$tmp/untrusted.pem" \
      -addext "extendedKeyUsage=serverAuth" -addext "$san" 2>/dev/null
  mv "$tmp"/ca.pem "$tmp"/ca.key "$tmp"/server.pem "$tmp"/server.key \
     "$tmp"/untrusted.pem "$tmp"/untrusted.key "$certs"/
  rm -rf "$tmp"
}

# True while the process runs; a zombie (ended, not yet reaped by whoever
# adopted it) counts as ended.
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

stop_server() {
  [ -s "$state/server.pid" ] || return 0
  local pid
  pid=$(cat "$state/server.pid")
  if kill "$pid" 2>/dev/null; then
    for _ in $(seq 1 50); do
      running "$pid" || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$state/server.pid"
}

case "$action" in
  start)
    mkdir -p "$state/root"
    make_certificates
    stop_server
    rm -f "$state"/*.port
    setsid python3 "$here/test_server.py" --root "$state/root" --state "$state" \
        --cert "$certs/server.pem" --key "$certs/server.key" \
        --untrusted-cert "$certs/untrusted.pem" --untrusted-key "$certs/untrusted.key" \
        >"$state/server.log" 2>&1 </dev/null &
    echo $! >"$state/server.pid"
    for _ in $(seq 1 100); do
      if [ -s "$state/http.port" ] && [ -s "$state/https.port" ] && [ -s "$state/untrusted.port" ]; then
        echo "test servers: http $(cat "$state/http.port"), https $(cat "$state/https.port")," \
             "untrusted https $(cat "$state/untrusted.port")"
        exit 0
      fi
      running "$(cat "$state/server.pid")" || break
      sleep 0.1
    done
    echo "test servers did not start; see $state/server.log" >&2
    cat "$state/server.log" >&2 || true
    stop_server
    exit 1
    ;;
  stop)
    stop_server
    rm -f "$state"/*.port
    ;;
  *)
    echo "usage: test-servers.sh start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
