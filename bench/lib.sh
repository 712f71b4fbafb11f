# Helpers shared by the benchmark scripts (sourced, not run).

# best ARGS...: calls run ARGS... $RUNS times (run sets WALL and PEAK_KB);
# sets BEST_WALL (lowest wall time) and MAX_PEAK_KB (highest peak memory).
best() {
  BEST_WALL=
  MAX_PEAK_KB=0
  for _ in $(seq "$RUNS"); do
    run "$@"
    if [ -z "$BEST_WALL" ] || python3 -c "import sys; sys.exit(not $WALL < $BEST_WALL)"; then BEST_WALL=$WALL; fi
    if [ "$PEAK_KB" -gt "$MAX_PEAK_KB" ]; then MAX_PEAK_KB=$PEAK_KB; fi
  done
}

calc() { python3 -c "print($1)"; }
verdict() { if python3 -c "import sys; sys.exit(not ($1))"; then echo met; else echo MISSED; fi; }
