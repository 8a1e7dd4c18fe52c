#!/usr/bin/env bash
# run_fuzzer.sh LOG FUZZER ARGS...
#
# Runs a fuzz target with its whole output in LOG, and shows what a test log
# needs: the edges instrumented, the edges covered at start and end, the
# executions, and on failure the report that explains it.
log=$1
shift
status=0
"$@" >"$log" 2>&1 || status=$?
grep -E '^INFO: Loaded [0-9]+ modules|^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|^Done [0-9]+ runs' "$log"
if [ "$status" -ne 0 ]; then
  echo "--- the fuzz target failed (exit $status); the end of $log:"
  tail -n 80 "$log"
fi
exit "$status"
