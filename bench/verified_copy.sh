#!/usr/bin/env bash
# Verified copy against doing it by hand: copies the same 1 GiB of files (8 x 128 MiB of
# random bytes) with Quillo's copy run (and with its verified copy one file after the other)
# and with `cp` followed by `xxhsum` of the copies, alternating, and prints each time and the
# throughput ratio (by hand / ours). Quillo syncs
# every copy and reads it back from the storage; `cp` + `xxhsum` alone hashes the copies
# from memory, so the pair is also timed with a `sync` before the hashing, and with the
# copies' cached pages dropped after the sync (the same work as ours: the hash is of what
# the storage gives back).
#   bash bench/verified_copy.sh [BUILD] [TRIALS] [WORK_FOLDER]
set -euo pipefail
build="${1:-build}"
trials="${2:-3}"
work="$(mktemp -d "${3:-${TMPDIR:-/tmp}}/quillo-vcopy-XXXXXX")"
trap 'rm -rf "$work"' EXIT
tool="$build/bench/bench_verified_copy_pair"
[[ -x "$tool" ]] || { echo "build $tool first" >&2; exit 2; }

mkdir -p "$work/src"
for i in 1 2 3 4 5 6 7 8; do
  head -c $((128 << 20)) /dev/urandom > "$work/src/clip$i.V01.mxf"
done
sync

now() { date +%s.%N; }
drop_cache() {  # the files' clean pages, so that the next read goes to the storage
  python3 -c 'import os, sys
for p in sys.argv[1:]:
    fd = os.open(p, os.O_RDONLY); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED); os.close(fd)' "$@"
}
by_hand() {  # $1: dest, $2: "", "sync" or "storage"
  local t0 t1
  t0=$(now)
  cp "$work"/src/* "$1"/
  [[ -n "$2" ]] && sync
  [[ "$2" == storage ]] && drop_cache "$1"/*
  xxhsum -H1 "$1"/* > /dev/null 2>&1
  t1=$(now)
  echo "$t1 - $t0" | bc
}

ours=() each=() hand=() hand_sync=() hand_storage=()
for t in $(seq "$trials"); do
  for kind in ours each hand hand_sync hand_storage; do
    d="$work/dest-$kind-$t"; mkdir -p "$d"
    case $kind in
      ours) ours+=("$("$tool" "$work/src" "$d")") ;;
      each) each+=("$("$tool" "$work/src" "$d" --each)") ;;
      hand) hand+=("$(by_hand "$d" "")") ;;
      hand_sync) hand_sync+=("$(by_hand "$d" sync)") ;;
      hand_storage) hand_storage+=("$(by_hand "$d" storage)") ;;
    esac
    rm -rf "$d"; sync
  done
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m_ours=$(median "${ours[@]}"); m_each=$(median "${each[@]}"); m_hand=$(median "${hand[@]}")
m_sync=$(median "${hand_sync[@]}"); m_storage=$(median "${hand_storage[@]}")
echo "copy run (ours):                       ${ours[*]} s, median $m_ours s"
echo "verified copy, one file after another: ${each[*]} s, median $m_each s"
echo "cp + xxhsum:                           ${hand[*]} s, median $m_hand s"
echo "cp + sync + xxhsum:                    ${hand_sync[*]} s, median $m_sync s"
echo "cp + sync + xxhsum from the storage:   ${hand_storage[*]} s, median $m_storage s"
echo "ratio vs cp + xxhsum:                  $(echo "scale=3; $m_hand / $m_ours" | bc)"
echo "ratio vs cp + sync + xxhsum:           $(echo "scale=3; $m_sync / $m_ours" | bc)"
echo "ratio vs the same from the storage:    $(echo "scale=3; $m_storage / $m_ours" | bc)"
