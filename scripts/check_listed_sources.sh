#!/usr/bin/env bash
# Every C++ source and test file in the tree is named in the CMakeLists.txt of its folder (or
# the nearest one above it): a file nobody listed would silently never be built or run.
set -uo pipefail
cd "$(dirname "$0")/.."
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git checkout: nothing to compare the lists with"
  exit 77
fi
missing=0
while IFS= read -r f; do
  dir="$(dirname "$f")"
  while [[ ! -f "$dir/CMakeLists.txt" && "$dir" != "." ]]; do
    dir="$(dirname "$dir")"
  done
  rel="${f#"$dir"/}"
  if ! grep -qF -- "$rel" "$dir/CMakeLists.txt"; then
    echo "not listed in $dir/CMakeLists.txt: $rel"
    missing=1
  fi
done < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.S.in' | grep -v '^node_modules/')
exit "$missing"
