#!/bin/sh
# Word reader benchmark: two DOCX files that pandoc writes in the set-up, amsmath's testmath.tex
# (display and inline math as Office math) and commonmark-spec's spec.txt (a long document of
# headings, lists, code and tables), converted to the document JSON by ours
# (`vellith_probe convert FILE --json OUT`) beside `pandoc -f docx -t json` and `docx2txt` on the
# same files in the same run; prints DOCX bytes per second and peak memory.
# Usage: docx.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-10}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
command -v pandoc > /dev/null || { echo "bench: pandoc is not installed" >&2; exit 1; }
command -v docx2txt > /dev/null || { echo "bench: docx2txt is not installed (scripts/packages/vellith-docx.txt)" >&2; exit 1; }
tex=$(sh "$here/tests/vellith-latex/fetch_sources.sh") || { echo "bench: the texlive sources cannot be fetched" >&2; exit 1; }
spec="$(find "$here/.cache/corpus/vellith-packages/" -path '*commonmark-spec*' -name spec.txt 2>/dev/null | head -n1)"
[ -n "$spec" ] || { echo "bench: spec.txt not fetched yet (run the vellith-markdown corpus test once)" >&2; exit 1; }
name_width=30 rate_places=3 show_cpu=1
. "$(dirname "$0")/measure.sh"
(cd "$tex" && pandoc -f latex testmath.tex -o "$out/testmath.docx" 2> /dev/null) || true
pandoc -f commonmark "$spec" -o "$out/spec.docx"
[ -s "$out/testmath.docx" ] || { echo "bench: pandoc could not write testmath.docx" >&2; exit 1; }
bench_heading
for f in testmath.docx spec.docx; do
  bytes=$(wc -c < "$out/$f")
  echo "$f: $bytes bytes"
  measure "  pandoc -f docx -t json" "$bytes" pandoc -f docx -t json "$out/$f" -o "$out/p.json"
  measure "  docx2txt" "$bytes" sh -c "docx2txt < '$out/$f' > '$out/d.txt'"
  measure "  vellith_probe convert" "$bytes" "$probe" convert "$out/$f" --json "$out/v.json"
done
