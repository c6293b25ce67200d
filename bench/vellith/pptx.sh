#!/bin/sh
# PowerPoint reader benchmark: the deck `pandoc -t pptx` makes from commonmark-spec's spec.txt and
# officer's example.pptx, converted to the document JSON by ours (`vellith_probe convert FILE
# --json OUT`) beside `libreoffice --headless --convert-to pdf` on the same files in the same
# run; prints slides per second and peak memory of each.
# Usage: pptx.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-5}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
command -v pandoc > /dev/null || { echo "bench: pandoc is not installed" >&2; exit 1; }
command -v soffice > /dev/null || { echo "bench: LibreOffice is not installed (scripts/packages/vellith-pptx.txt)" >&2; exit 1; }
spec="$(find "$here/.cache/corpus/vellith-packages/" -path '*commonmark-spec*' -name spec.txt 2>/dev/null | head -n1)"
example="$(find "$here/.cache/corpus/vellith-packages/" -path '*doc_examples*' -name example.pptx 2>/dev/null | head -n1)"
[ -n "$spec" ] && [ -n "$example" ] || { echo "bench: spec.txt or example.pptx not fetched yet (run the vellith-pptx corpus test once)" >&2; exit 1; }
name_width=34 rate_places=3 show_cpu=1
. "$(dirname "$0")/measure.sh"
pandoc -f commonmark "$spec" -t pptx -o "$out/spec.pptx"
cp "$example" "$out/example.pptx"
bench_heading
for f in spec.pptx example.pptx; do
  slides=$(unzip -l "$out/$f" | grep -c 'ppt/slides/slide[0-9]*\.xml$')
  echo "$f: $slides slides, $(wc -c < "$out/$f") bytes (the MB/s columns below count slides as megabytes)"
  units=$((slides * 1048576))
  measure "  libreoffice --convert-to pdf" "$units" \
    soffice --headless "-env:UserInstallation=file://$out/lo" --convert-to pdf --outdir "$out" "$out/$f"
  lo=$last
  measure "  vellith_probe convert" "$units" "$probe" convert "$out/$f" --json "$out/v.json"
  awk -v a="$lo" -v b="$last" 'BEGIN { if (b > 0) printf "  ours is %.1fx LibreOffice'"'"'s rate\n", a / b }'
done
