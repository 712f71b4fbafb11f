# Helpers shared by the benchmark scripts (sourced, not run).

# best ARGS...: calls run ARGS... $RUNS times (run sets WALL and PEAK_KB);
# sets BEST_WALL (lowest wall time) and MAX_PEAK_KB (highest peak memory),
# and BEST_PHASES to the PHASES that the best run set, if any.
best() {
  BEST_WALL=
  BEST_PHASES=
  MAX_PEAK_KB=0
  for _ in $(seq "$RUNS"); do
    PHASES=
    run "$@"
    if [ -z "$BEST_WALL" ] || python3 -c "import sys; sys.exit(not $WALL < $BEST_WALL)"; then
      BEST_WALL=$WALL
      BEST_PHASES=$PHASES
    fi
    if [ "$PEAK_KB" -gt "$MAX_PEAK_KB" ]; then MAX_PEAK_KB=$PEAK_KB; fi
  done
}

# calc EXPR: a Python expression's value. verdict CONDITION: "met" or "MISSED".
# ratio A B: A / B with two decimals.
calc() { python3 -c "print($1)"; }
verdict() { if python3 -c "import sys; sys.exit(not ($1))"; then echo met; else echo MISSED; fi; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

now_ms() { date +%s%3N; }

# run_in DIR NAME COMMAND...: one run of COMMAND in DIR under /usr/bin/time -v,
# its output into $WORK/client.out and $WORK/client.err; sets WALL (seconds)
# and PEAK_KB. A failed run ends the benchmark with NAME and its last lines.
run_in() {
  local dir=$1 name=$2 start end
  shift 2
  start=$EPOCHREALTIME
  (cd "$dir" && /usr/bin/time -v -o "$WORK/time.txt" "$@" >"$WORK/client.out" 2>"$WORK/client.err") \
    || { echo "$name run failed:" >&2; tail -5 "$WORK/client.err" >&2; exit 1; }
  end=$EPOCHREALTIME
  WALL=$(python3 -c "print(f'{$end - $start:.3f}')")
  PEAK_KB=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
}

# stop_pids PID...: ends the benchmark's own background servers (empty
# arguments are skipped) and waits for them.
stop_pids() {
  local pid
  for pid in "$@"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
}

# free_port: a loopback port nobody listens on now.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# timed COMMAND...: one run of COMMAND under /usr/bin/time -v, its standard
# output into $WORK/out.txt and its standard error into $WORK/err.txt (shown
# when it fails); sets WALL_MS, CPU_MS (user + system) and PEAK_KB (maximum
# resident set size).
timed() {
  local start
  start=$(now_ms)
  /usr/bin/time -v -o "$WORK/time.txt" "$@" >"$WORK/out.txt" 2>"$WORK/err.txt" ||
    { echo "bench: $1 failed:" >&2; tail -5 "$WORK/err.txt" >&2; return 1; }
  WALL_MS=$(($(now_ms) - start))
  read -r CPU_MS PEAK_KB < <(awk -F': ' '
      /User time \(seconds\)/ { cpu += $2 } /System time \(seconds\)/ { cpu += $2 }
      /Maximum resident set size/ { rss = $2 }
      END { printf "%d %d\n", cpu * 1000, rss }' "$WORK/time.txt")
}

# start_nginx PROBE_URL [CURL_ARGS...]: serves $WORK/www on loopback port $PORT
# with the kept configuration (bench/nginx/downloads.conf.in), sets NGINX_PID
# (the caller's cleanup stops it) and returns once PROBE_URL answers.
start_nginx() {
  local probe=$1
  shift
  sed -e "s|@WORK@|$WORK|g" -e "s|@PORT@|$PORT|g" "$ROOT/bench/nginx/downloads.conf.in" >"$WORK/nginx.conf"
  nginx -p "$WORK/" -c "$WORK/nginx.conf" -e "$WORK/nginx-error.log" &
  NGINX_PID=$!
  for _ in $(seq 100); do
    curl -sf -o /dev/null "$@" "$probe" && return 0
    sleep 0.1
  done
  echo "nginx did not start" >&2
  cat "$WORK/nginx-error.log" >&2
  exit 1
}
