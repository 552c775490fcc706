#!/usr/bin/env bash
# Real-window tests: each tests/e2e/*_test.py starts a real binary of the build under Xvfb
# and drives it through WebKitWebDriver. Prints "N passed, M failed" and fails on any failure.
set -uo pipefail
build="${1:-build}"
if [[ ! -x "$build/webui/webui_demo" && ! -x "$build/ui/quillo" ]]; then
  echo "e2e: no window binaries in $build (built without the UI)"
  exit 0
fi
passed=0
failed=0
for t in tests/e2e/*_test.py; do
  [[ -e "$t" ]] || continue
  case "$(basename "$t")" in
    webui_*) [[ -x "$build/webui/webui_demo" ]] || { echo "e2e: skip $t (webui_demo not built)"; continue; } ;;
    *) [[ -x "$build/ui/quillo" ]] || { echo "e2e: skip $t (the window is not built)"; continue; } ;;
  esac
  echo "e2e: $t"
  # A real window under a loaded machine can miss a step by timing alone: one more try,
  # said out loud, before a script counts as failed.
  if timeout 600 xvfb-run -a -s "-screen 0 1920x1200x24" python3 "$t" "$build" ||
    { echo "e2e: $t failed once, trying again"; \
      timeout 600 xvfb-run -a -s "-screen 0 1920x1200x24" python3 "$t" "$build"; }; then
    passed=$((passed + 1))
  else
    echo "e2e: $t FAILED"
    failed=$((failed + 1))
  fi
done
echo "e2e: $passed passed, $failed failed"
((failed == 0))
