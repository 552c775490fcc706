#!/usr/bin/env bash
# Runs every benchmark binary of the build; figures go to bench/README.md by hand.
set -euo pipefail
build="${1:-build}"
for b in "$build"/bench/bench_*; do
  [[ "$b" == *_pair ]] && continue  # driven by its own script
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
