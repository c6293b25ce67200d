#!/bin/sh
# PDF conversion benchmark: converts a long born-digital PDF on the text-layer-only road into
# document JSON with vellith_probe, with 1 and 8 workers, beside pdftotext on the same file in
# the same run, and prints pages per second and peak memory (per worker for ours).
# Usage: bench_convert.sh VELLITH_PROBE [PDF]; without PDF, source2e.pdf (1,221 pages) of the corpus.
set -eu
probe="$1"
pdf="${2:-}"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "$pdf" ]; then
  dir=$(sh "$here/../../tests/vellith-pdf/fetch_corpus.sh") || { echo "bench: corpus not available" >&2; exit 1; }
  pdf="$dir/source2e.pdf"
fi
pages=$(pdfinfo "$pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
measure() { # name, workers, command...
  name="$1"; workers="$2"; shift 2
  tfile="$out/time"
  /usr/bin/time -o "$tfile" -f "%e %M" "$@" > /dev/null 2>/dev/null || true
  r=$(tail -n1 "$tfile")
  secs=${r% *}; kb=${r#* }
  awk -v n="$name" -v s="$secs" -v k="$kb" -v p="$pages" -v w="$workers" \
    'BEGIN { printf "%-28s %8.2f s %9.1f pages/s %8.1f MB peak %8.1f MB per worker\n", n, s, (s > 0 ? p / s : 0), k / 1024, k / 1024 / w }'
}
echo "file: $pdf ($pages pages); load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
command -v pdftotext >/dev/null && measure "pdftotext" 1 pdftotext "$pdf" "$out/peer.txt"
for w in 1 8; do
  VELLITH_PDF_WORKERS=$w measure "vellith text_layer_only, $w w" "$w" \
    "$probe" convert "$pdf" --format pdf --opt text_layer_only=on --json "$out/doc-$w.json"
done
cmp -s "$out/doc-1.json" "$out/doc-8.json" && echo "1 and 8 workers: the same document JSON" || echo "1 and 8 workers: documents differ"
exit 0
