#!/bin/sh
# HTML reader benchmark: the 680 KB mediawiki article and calibre's eng.epub through
# `vellith_probe convert` (document JSON written, and Markdown written: the like of html2text's
# text and pandoc's gfm), beside `pandoc -t gfm` and `html2text` on the same files in the same
# run. Every line is one whole program run from reading the file to writing the text. Prints
# MB/s of input over wall time and over CPU time (user + system: what the run itself costs on a
# loaded machine), and the peak memory of one run.
# Usage: html.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-10}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(sh "$here/../../tests/vellith-html/fetch_corpus.sh")" || { echo "bench: corpus not available" >&2; exit 1; }
page="$root/australia-untidy.html"
book="$root/eng.epub"
show_cpu=1
. "$here/measure.sh"
bench_heading
bytes=$(wc -c < "$page")
echo "australia-untidy.html: $bytes bytes"
measure "  vellith_probe convert --json" "$bytes" "$probe" convert "$page" --format html --json "$out/a.json"
measure "  vellith_probe convert --md" "$bytes" "$probe" convert "$page" --format html --md "$out/a.md"
measure "  pandoc -f html -t gfm" "$bytes" pandoc -f html -t gfm -o "$out/a.md" "$page"
measure "  html2text -utf8 -o" "$bytes" html2text -utf8 -o "$out/a.txt" "$page"
bytes=$(wc -c < "$book")
echo "eng.epub: $bytes bytes"
measure "  vellith_probe convert --json" "$bytes" "$probe" convert "$book" --json "$out/e.json"
measure "  vellith_probe convert --md" "$bytes" "$probe" convert "$book" --md "$out/e.md"
measure "  pandoc -f epub -t gfm" "$bytes" pandoc -f epub -t gfm -o "$out/e.md" "$book"
