#!/usr/bin/env bash
# Real-window tests: start the real binary under Xvfb and drive it through WebKitWebDriver.
set -euo pipefail
build="${1:-build}"
if [[ ! -x "$build/ui/quillo" ]]; then
  echo "e2e: the window is not built yet; no real-window tests to run"
  exit 0
fi
for t in tests/e2e/*_test.py; do
  [[ -e "$t" ]] || continue
  echo "e2e: $t"
  timeout 300 xvfb-run -a -s "-screen 0 1920x1200x24" python3 "$t" "$build"
done
