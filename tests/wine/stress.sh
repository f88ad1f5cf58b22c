#!/bin/bash
# The Wine cases under load, to find faults that depend on timing: the whole
# runs of wine.full_run 20 times and of every other case that runs dmcheck.exe
# to its verdict 3 times, while two busy loops hold both cores. Not part of
# ctest (about 15 minutes); run it after a change to the test driver or the
# Wine harness:
#
#   cmake --build --preset sim --target wine_stress
#
# Usage: stress.sh BUILD_DIR [FULL_RUNS [OTHER_RUNS]] (BUILD_DIR: the sim build)
# Prints one line per run and a summary; each failed run's output is kept in
# BUILD_DIR/wine/stress/logs. Exit code 1 when any run failed.
set -u
build=$(cd "$1" && pwd)
full_runs=${2:-20}
other_runs=${3:-3}
src=$(cd "$(dirname "$0")/../.." && pwd)
# The cases that run the program to its verdict (the loader cases with x 0 too).
others=(system32_win7 system32_win10 hdcp_off service_fault image_bgrx image_rgba power_off
  immediate_pacing present_errors failures_after_surfaces frame_log timing_late_flip
  fidelity record_layout)

# The Windows build and the template prefix, as ctest's fixtures make them.
ctest --test-dir "$build" -R '^wine\.(build|prefix)$' --output-on-failure >/dev/null ||
  { echo "stress: the Wine fixtures failed: ctest --test-dir $build -R 'wine\\.(build|prefix)'" >&2; exit 1; }

export DMCHECK_WIN_DIR=$build/windows-for-wine WINE_TEMPLATE=$build/wine/template \
  WINE_WORK=$build/wine/stress WINE_CASES=$src/tests/wine/cases SCENARIOS=$src/scenarios \
  DMSIM=$build/dmsim PYTHON3=${PYTHON3:-python3}
logs=$WINE_WORK/logs
rm -rf "$logs"
mkdir -p "$logs"

busy=()
stop_busy() { for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done; }
trap stop_busy EXIT
for _ in 1 2; do
  sh -c 'while :; do :; done' &
  busy+=($!)
done

runs=0
failed=0
declare -A failed_by_case
run() {  # CASE N OF
  local log=$logs/$1-$2.log
  runs=$((runs + 1))
  if bash "$src/tests/wine/wine-case.sh" "$1" >"$log" 2>&1; then
    echo "$1 $2/$3: ok"
    rm -f "$log"
  else
    failed=$((failed + 1))
    failed_by_case[$1]=$((${failed_by_case[$1]:-0} + 1))
    echo "$1 $2/$3: FAILED ($log):"
    grep -a -m 5 -E '^FAIL|Unhandled' "$log" | sed 's/^/    /'
  fi
}
for i in $(seq 1 "$full_runs"); do run full_run "$i" "$full_runs"; done
for c in "${others[@]}"; do
  for i in $(seq 1 "$other_runs"); do run "$c" "$i" "$other_runs"; done
done

echo "stress: $runs runs with both cores busy, $failed failed"
for c in "${!failed_by_case[@]}"; do echo "  $c: ${failed_by_case[$c]} failed"; done
[ "$failed" -eq 0 ]
