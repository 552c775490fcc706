#!/usr/bin/env bash
# Whole-process comparison of quillo-info with mediainfo and ffprobe, warm and cold, over
# one file and over folders of 200, 2,000 and 20,000 files, with the I/O floor (cat of
# every byte, head of the first 256 KiB of each file). The media sets are built under
# /tmp from the fixtures (about 0.45 MB a file: 90 MB, 0.9 GB, 8.4 GB).
#
#   bench/scripts/tools_bench.sh BUILD_DIR [BEFORE_QUILLO_INFO]
#
# BEFORE_QUILLO_INFO, when given, is an older quillo-info binary timed alongside. Cold runs
# drop the page cache before every run and need root. Prints Markdown tables.
set -euo pipefail
build="${1:?build folder}"
before="${2:-}"
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$(cd "${QUILLO_FIXTURES_DIR:-$here/../../tests/media}/mxf" && pwd)"
info="$(cd "$build" && pwd)/tools/quillo-info"
sets=/tmp/quillo-bench-sets
run="python3 $here/interleaved.py"
one="$fixtures/card_A/PRJ_A001_0115_10h20m30s-2.V01.FB2B1E79.mxf"

for n in 200 2000 20000; do
  [[ -d "$sets/s$n" ]] || python3 "$here/make_media_set.py" "$fixtures" "$n" "$sets/s$n"
done

commands() {  # the commands for one path
  local p="$1"
  echo "quillo-info=$info $p"
  [[ -n "$before" ]] && echo "before=$before $p"
  echo "mediainfo=mediainfo --Output=JSON $p"
  echo "cat=find $p -name '*.mxf' -exec cat {} + >/dev/null"
  echo "head-256K=find $p -name '*.mxf' -exec head -q -c 262144 {} + >/dev/null"
}

echo "## one file, warm"
hyperfine -N -w 5 -r 40 "$info $one" ${before:+"$before $one"} "mediainfo --Output=JSON $one" \
  "ffprobe -v error -show_format -show_streams -of json $one" --export-markdown /dev/stdout
for n in 200 2000; do
  echo "## $n files, warm"
  mapfile -t cmds < <(commands "$sets/s$n")
  $run --rounds 5 --warmup 1 "${cmds[@]}"
done
echo "## 20000 files, warm"
mapfile -t cmds < <(commands "$sets/s20000")
$run --rounds 2 --warmup 0 "${cmds[@]}"
echo "## ffprobe, one process per file, 200 files, warm"
$run --rounds 3 --warmup 1 "quillo-info=$info $sets/s200" \
  "ffprobe=find $sets/s200 -name '*.mxf' -exec sh -c 'for f; do ffprobe -v error -show_format -show_streams -of json \"\$f\"; done' _ {} +"
echo "## 2000 files, cold"
$run --cold --rounds 3 --warmup 0 "quillo-info=$info $sets/s2000" \
  ${before:+"before=$before $sets/s2000"} \
  "cat=find $sets/s2000 -name '*.mxf' -exec cat {} + >/dev/null" \
  "head-256K=find $sets/s2000 -name '*.mxf' -exec head -q -c 262144 {} + >/dev/null" \
  "mediainfo=mediainfo --Output=JSON $sets/s2000"
echo "## one file, cold"
$run --cold --rounds 10 --warmup 0 "quillo-info=$info $one" ${before:+"before=$before $one"} \
  "mediainfo=mediainfo --Output=JSON $one" "cat=cat $one"
