#!/usr/bin/env bash
# One run of a fuzz target, for CTest and scripts/fuzz-long.sh:
#
#   run-fuzz.sh TARGET SEED_DIR SECONDS ARTIFACT_DIR [CORPUS_DIR]
#
# Runs TARGET for SECONDS over its seeds. New inputs go to CORPUS_DIR (kept),
# or to a scratch folder removed at the end. The target's own temp folder is
# made below a scratch folder too ($TMPDIR for the target, on /dev/shm when
# it can be), so nothing is left behind even when the target crashes. A
# crashing input lands in ARTIFACT_DIR as <target>-crash-<sha1> (also leak-,
# timeout-, oom-); the exit status is then libFuzzer's (non-zero). Prints the
# end of libFuzzer's output and its final statistics (executions and more).
set -euo pipefail
target=$1 seeds=$2 seconds=$3 artifacts=$4 corpus=${5:-}
name=$(basename "$target")
base=${TMPDIR:-/tmp}
if [[ -d /dev/shm && -w /dev/shm ]]; then base=/dev/shm; fi
scratch=$(mktemp -d "$base/tessary-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tmp" "$artifacts"
if [[ -z "$corpus" ]]; then corpus=$scratch/corpus; fi
mkdir -p "$corpus"
log=$scratch/log
status=0
TMPDIR=$scratch/tmp "$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
if ((status != 0)); then
  echo "== $name FAILED (exit $status); the end of its output:"
  tail -n 80 "$log"
  exit "$status"
fi
grep -E '^(INFO: seed corpus|#[0-9]+ +DONE)' "$log" || true
grep -E '^stat::' "$log"
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
echo "== $name: $executions executions in ${seconds}s, no failure"
