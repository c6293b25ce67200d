#!/bin/sh
# Assembly and ordering against the text layer, per page, in one run per file: converts each PDF
# on the text-layer-only road with stage timing on and prints the text layer's time (page text
# and its opening), page assembly's, and the document ordering passes' (continued texts and
# heading levels; the outline's reading, done by the text layer's outline reader inside that
# pass, in a column of its own), in milliseconds per page. Target: assembly and ordering together below the
# text layer. Usage: bench_assembly.sh VELLITH_PROBE [PDF...]; without PDFs, source2e.pdf and
# the acmart samples of the corpus.
set -eu
probe="$1"
shift
here="$(cd "$(dirname "$0")" && pwd)"
if [ $# -eq 0 ]; then
  corpus=$(sh "$here/../../tests/vellith-pdf/fetch_corpus.sh") || { echo "bench: corpus not available" >&2; exit 1; }
  papers=$(sh "$here/../../tests/vellith-pdf-assembly/fetch_sources.sh") || { echo "bench: samples not available" >&2; exit 1; }
  set -- "$corpus/source2e.pdf" "$papers/sample-sigconf.pdf" "$papers/sample-acmsmall.pdf" "$papers/sample-sigplan.pdf"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; one worker"
printf "%-22s %6s %14s %14s %14s %14s %8s\n" file pages "text layer" assembly ordering "outline read" ratio
for pdf in "$@"; do
  pages=$(pdfinfo "$pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
  report=$(VELLITH_TIMING=1 VELLITH_PDF_WORKERS=1 "$probe" convert "$pdf" --format pdf --opt text_layer_only=on \
    --opt heading_hierarchy=true 2>&1 >/dev/null || true)
  echo "$report" | awk -v f="$(basename "$pdf")" -v p="$pages" '
    $1 == "textparse" || $1 == "textparse.open" { text += $2 }
    $1 == "assemble_page" { asm += $2 }
    $1 == "document_order" { ord += $2 }
    $1 == "outline" { outl += $2 }
    END {
      if (p == 0) p = 1
      ord -= outl
      printf "%-22s %6d %11.3f ms %11.3f ms %11.3f ms %11.3f ms %8.3f\n", f, p, text / p, asm / p, ord / p, outl / p,
        (text > 0 ? (asm + ord) / text : 0)
    }'
done
