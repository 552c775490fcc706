#!/usr/bin/env bash
# Two destinations against one: the same 1 GiB (8 x 128 MiB of random bytes, their pages
# dropped before each run so that every run reads the source from the storage) copied by a
# verified copy run to DEST1, and to DEST1 and DEST2 at once (one read of each source),
# alternating; prints each time and the ratio two / one. DEST1 and DEST2 should be on
# different devices (by default a folder beside the source and one on /dev/shm).
#   bash bench/two_destinations.sh [BUILD] [TRIALS] [WORK_FOLDER] [SECOND_DEVICE_FOLDER]
set -euo pipefail
build="${1:-build}"
trials="${2:-3}"
work="$(mktemp -d "${3:-${TMPDIR:-/tmp}}/quillo-two-XXXXXX")"
second="$(mktemp -d "${4:-/dev/shm}/quillo-two-XXXXXX")"
trap 'rm -rf "$work" "$second"' EXIT
tool="$build/bench/bench_verified_copy_pair"
[[ -x "$tool" ]] || { echo "build $tool first" >&2; exit 2; }

mkdir -p "$work/src"
for i in 1 2 3 4 5 6 7 8; do
  head -c $((128 << 20)) /dev/urandom > "$work/src/clip$i.V01.mxf"
done
sync
drop_cache() {
  python3 -c 'import os, sys
for p in sys.argv[1:]:
    fd = os.open(p, os.O_RDONLY); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED); os.close(fd)' "$@"
}
for t in $(seq "$trials"); do
  rm -rf "$work/d1" "$second/d2"; mkdir -p "$work/d1" "$second/d2"; drop_cache "$work"/src/*
  one=$("$tool" "$work/src" "$work/d1")
  rm -rf "$work/d1" "$second/d2"; mkdir -p "$work/d1" "$second/d2"; drop_cache "$work"/src/*
  two=$("$tool" "$work/src" "$work/d1" --also "$second/d2")
  echo "trial $t: one destination ${one}s, two destinations ${two}s, ratio $(echo "scale=3; $two / $one" | bc)"
done
