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
. "$(dirname "$0")/measure.sh"
bench_heading
bytes=$(wc -c < "$spec")
echo "spec.txt: $bytes bytes"
measure "  pandoc -f commonmark -t html" "$bytes" pandoc -f commonmark -t html "$spec"
measure "  cmark-gfm" "$bytes" cmark-gfm "$spec"
measure "  vellith_probe convert --md --html" "$bytes" "$probe" convert "$spec" --format text --md "$out/a.md" --html "$out/a.html"
measure "start-up: unzip -p (missing file)" 0 unzip -p "$out/missing.zip"
unzip_start=$last
if [ -n "$reader" ]; then
  measure "start-up: vellith_package_read" 0 "$reader" "$out/missing.zip"
  reader_start=$last
fi
for f in "$epub" "$xlsx"; do
  bytes=$(unzip -p "$f" | wc -c)
  echo "$(basename "$f"): $bytes bytes inflated"
  start_up=$unzip_start
  measure "  unzip -p" "$bytes" unzip -p "$f"
  if [ -n "$reader" ]; then
    start_up=$reader_start
    measure "  vellith_package_read" "$bytes" "$reader" "$f"
  fi
  start_up=
  measure "  vellith_probe package --all" "$bytes" "$probe" package "$f" --all
done
