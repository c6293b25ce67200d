#!/bin/sh
# Exporter and package-layer benchmark, in one run:
# - the CommonMark spec.txt converted as text and exported as Markdown and as one HTML page
#   (`vellith_probe convert --md --html`, reading and conversion included) beside
#   `pandoc -f commonmark -t html` and `cmark-gfm` on the same file; MB/s of spec.txt bytes;
# - every member of a real EPUB and a real XLSX read whole, ours (`vellith_probe package FILE
#   --all`, the package layer with its limits) beside `unzip -p`; MB/s of inflated bytes.
# Peak memory of one run beside each.
# Usage: export.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-20}"
root="$(cd "$(dirname "$0")/../.." && pwd)/.cache/corpus/vellith-packages/files"
epub="$root/calibre/usr/share/calibre/quick_start/eng.epub"
xlsx="$root/r-cran-readxl/usr/lib/R/site-library/readxl/extdata/datasets.xlsx"
spec=$(find "$root/commonmark-spec" -name spec.txt 2>/dev/null | head -n1)
for f in "$epub" "$xlsx" "$spec"; do
  [ -n "$f" ] && [ -f "$f" ] || { echo "bench: a corpus file is not fetched yet (run the vellith-packages and vellith-export corpus tests once)" >&2; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Runs the command ROUNDS times; prints seconds per round and the largest peak of one run.
measure() { # name, bytes, command...
  name="$1"; bytes="$2"; shift 2
  total=0; peak=0
  i=0
  while [ "$i" -lt "$rounds" ]; do
    /usr/bin/time -o "$out/t" -f "%e %M" "$@" > /dev/null 2>/dev/null || true
    r=$(tail -n1 "$out/t")
    total=$(awk -v a="$total" -v b="${r% *}" 'BEGIN { print a + b }')
    kb=${r#* }; [ "$kb" -gt "$peak" ] && peak=$kb
    i=$((i + 1))
  done
  awk -v n="$name" -v s="$total" -v r="$rounds" -v b="$bytes" -v k="$peak" \
    'BEGIN { printf "%-34s %8.4f s/run %9.1f MB/s %8.1f MB peak\n", n, s / r, (s > 0 ? b * r / s / 1048576 : 0), k / 1024 }'
}
echo "rounds: $rounds; load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
bytes=$(wc -c < "$spec")
echo "spec.txt: $bytes bytes"
measure "  pandoc -f commonmark -t html" "$bytes" pandoc -f commonmark -t html "$spec"
measure "  cmark-gfm" "$bytes" cmark-gfm "$spec"
measure "  vellith_probe convert --md --html" "$bytes" "$probe" convert "$spec" --format text --md "$out/a.md" --html "$out/a.html"
for f in "$epub" "$xlsx"; do
  bytes=$(unzip -p "$f" | wc -c)
  echo "$(basename "$f"): $bytes bytes inflated"
  measure "  unzip -p" "$bytes" unzip -p "$f"
  measure "  vellith_probe package --all" "$bytes" "$probe" package "$f" --all
done
