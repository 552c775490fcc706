#!/usr/bin/env bash
# Soak of the kill harness: many SIGKILL trials of in-place, move and copy runs and of
# rollbacks (2,000 files each), then the two-runs-at-once race trials, with the figures
# each kind reports. Usage: bench/kill_soak.sh [build-dir] [trials-per-kind]
set -euo pipefail
build=${1:-build}
trials=${2:-25}
QUILLO_KILL_TRIALS=$trials QUILLO_RACE_TRIALS=$trials "$build/core/core_tests" \
  --gtest_filter='Kinds/KillHarness.*:Kinds/RaceHarness.*' 2>&1 |
  grep -E '^(in-place|move|copy|rollback|race[^:]*): |\[  (FAILED|PASSED)|Failure' || true
