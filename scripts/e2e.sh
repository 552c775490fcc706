#!/usr/bin/env bash
# Real-window tests: each tests/e2e/*_test.py starts a real binary of the build on its own
# Xvfb server and drives it through WebKitWebDriver. Every test runs once; only an X server
# that fails to start is tried again, and each such retry is shown and counted.
# Prints "e2e: N passed, M failed, R X server retries" and fails on any failure or missing binary.
set -uo pipefail
build="${1:-build}"
for b in ui/quillo webui/webui_demo webui/webui_drag_source; do
  if [[ ! -x "$build/$b" ]]; then
    echo "e2e: $build/$b is missing (build with QUILLO_BUILD_UI=ON first)"
    exit 1
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
xvfb_pid=""

# Starts Xvfb on a free display and exports DISPLAY; on failure prints Xvfb's output.
start_xvfb() {
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    if [[ -s "$work/display" ]]; then
      export DISPLAY=":$(head -n1 "$work/display")"
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "e2e: the X server did not start; its output:"
  cat "$work/xvfb.log"
  stop_xvfb
  return 1
}

stop_xvfb() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  fi
}

passed=0
failed=0
retries=0
tests=(tests/e2e/*_test.py)
if [[ ! -e "${tests[0]}" ]]; then
  echo "e2e: no tests found in tests/e2e/"
  exit 1
fi
for t in "${tests[@]}"; do
  echo "e2e: $t"
  if ! start_xvfb; then
    retries=$((retries + 1))
    echo "e2e: X server retry $retries for $t"
    if ! start_xvfb; then
      echo "e2e: $t FAILED (no X server)"
      failed=$((failed + 1))
      continue
    fi
  fi
  if timeout 600 python3 "$t" "$build"; then
    passed=$((passed + 1))
  else
    echo "e2e: $t FAILED"
    failed=$((failed + 1))
  fi
  stop_xvfb
done
echo "e2e: $passed passed, $failed failed, $retries X server retries"
((failed == 0))
