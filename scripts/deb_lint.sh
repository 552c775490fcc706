#!/usr/bin/env bash
# Runs Debian's package checker on the package `make deb` built: any error or warning fails.
set -euo pipefail
build="${1:-build}"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
deb="$build/quillo_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || { echo "deb_lint: $deb not found (run make deb)"; exit 1; }
command -v lintian >/dev/null || { echo "deb_lint: lintian is not installed (bash scripts/setup.sh)"; exit 1; }
lintian --fail-on error,warning "$deb"
echo "deb_lint: $(basename "$deb"): no errors, no warnings"
