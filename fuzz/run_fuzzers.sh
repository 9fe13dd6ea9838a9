#!/usr/bin/env bash
# Runs each fuzz target for FUZZ_SECONDS (default 60)
# from a copy of its seed corpus, and stops at the first that finds a
# difference from the plain scan or a fault. What it finds is kept in
# FUZZ_BUILD/findings/ and printed, in hex when small, so that a CI log
# alone reproduces it.
#
#   fuzz/run_fuzzers.sh [FUZZ_BUILD]     default: build/fuzz
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/fuzz}" && pwd)
seconds=${FUZZ_SECONDS:-60}

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
findings=$build/findings
mkdir -p "$findings"
for target in engine_fuzz driver_fuzz; do
  mkdir -p "$corpus/$target"
  cp "$root/fuzz/corpus/${target%%_*}"/* "$corpus/$target/"
  status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len=40100 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$corpus/$target" >"$corpus/$target.log" 2>&1 || status=$?
  echo "$target:"
  grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$corpus/$target.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$corpus/$target.log"
    for finding in "$findings/$target"-*; do
      [ -f "$finding" ] || continue
      echo "finding: $finding ($(wc -c <"$finding") bytes)"
      if [ "$(wc -c <"$finding")" -lt 256 ]; then od -An -tx1 -v "$finding"; fi
    done
    exit 1
  fi
done
