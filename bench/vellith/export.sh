#!/bin/sh
# Exporter and package-layer benchmark, in one run:
# - the CommonMark spec.txt converted as text and exported as Markdown and as one HTML page
#   (`vellith_probe convert --md --html`, reading and conversion included) beside
#   `pandoc -f commonmark -t html` and `cmark-gfm` on the same file; MB/s of spec.txt bytes;
# - every member of a real EPUB and a real XLSX read whole beside `unzip -p`; MB/s of inflated
#   bytes: `vellith_package_read FILE` (the package layer with its limits, in a program of its
#   own) and `vellith_probe package FILE --all` (the same inside the whole converter, whose
#   start-up dominates). For these small files start-up is most of a run, so each program's
#   start-up (a run on a missing file) is timed too and the rate less start-up printed beside.
# Peak memory of one run beside each.
# Usage: export.sh VELLITH_PROBE [VELLITH_PACKAGE_READ] [ROUNDS]
set -eu
probe="$1"
reader="${2:-}"
rounds="${3:-20}"
root="$(cd "$(dirname "$0")/../.." && pwd)/.cache/corpus/vellith-packages/files"
epub="$root/calibre/usr/share/calibre/quick_start/eng.epub"
xlsx="$root/r-cran-readxl/usr/lib/R/site-library/readxl/extdata/datasets.xlsx"
spec=$(find "$root/commonmark-spec" -name spec.txt 2>/dev/null | head -n1)
for f in "$epub" "$xlsx" "$spec"; do
  [ -n "$f" ] && [ -f "$f" ] || { echo "bench: a corpus file is not fetched yet (run the vellith-packages and vellith-export corpus tests once)" >&2; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Runs the command ROUNDS times (wall clock over all rounds, nanosecond timer) and once more under
# /usr/bin/time for its peak; prints seconds per round, the rate and the peak. With START (seconds
# per round of the program's start-up) also the rate of the work beyond start-up.
measure() { # name, bytes, start, command...
  name="$1"; bytes="$2"; start="$3"; shift 3
  t0=$(date +%s%N)
  i=0
  while [ "$i" -lt "$rounds" ]; do
    "$@" > /dev/null 2>/dev/null || true
    i=$((i + 1))
  done
  t1=$(date +%s%N)
  /usr/bin/time -o "$out/t" -f "%M" "$@" > /dev/null 2>/dev/null || true
  peak=$(tail -n1 "$out/t")
  last=$(awk -v a="$t0" -v b="$t1" -v r="$rounds" 'BEGIN { printf "%.6f", (b - a) / 1e9 / r }')
  awk -v n="$name" -v s="$last" -v b="$bytes" -v k="$peak" -v st="$start" 'BEGIN {
    printf "%-36s %8.4f s/run %9.1f MB/s %8.1f MB peak", n, s, (s > 0 ? b / s / 1048576 : 0), k / 1024
    if (st != "") { w = s - st; if (w > 0) printf "   %9.1f MB/s beyond start-up", b / w / 1048576; else printf "   (within start-up)" }
    printf "\n" }'
}
echo "rounds: $rounds; load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
bytes=$(wc -c < "$spec")
echo "spec.txt: $bytes bytes"
measure "  pandoc -f commonmark -t html" "$bytes" "" pandoc -f commonmark -t html "$spec"
measure "  cmark-gfm" "$bytes" "" cmark-gfm "$spec"
measure "  vellith_probe convert --md --html" "$bytes" "" "$probe" convert "$spec" --format text --md "$out/a.md" --html "$out/a.html"
measure "start-up: unzip -p (missing file)" 0 "" unzip -p "$out/missing.zip"
unzip_start=$last
if [ -n "$reader" ]; then
  measure "start-up: vellith_package_read" 0 "" "$reader" "$out/missing.zip"
  reader_start=$last
fi
for f in "$epub" "$xlsx"; do
  bytes=$(unzip -p "$f" | wc -c)
  echo "$(basename "$f"): $bytes bytes inflated"
  measure "  unzip -p" "$bytes" "$unzip_start" unzip -p "$f"
  [ -n "$reader" ] && measure "  vellith_package_read" "$bytes" "$reader_start" "$reader" "$f"
  measure "  vellith_probe package --all" "$bytes" "" "$probe" package "$f" --all
done
