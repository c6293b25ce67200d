#!/bin/sh
# HTML reader benchmark: the 680 KB mediawiki article and calibre's eng.epub through
# `vellith_probe convert` (document JSON written), beside `pandoc -t gfm` and `html2text` on the
# same files in the same run; prints MB/s of input and the peak memory of one run.
# Usage: html.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-10}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(sh "$here/../../tests/vellith-html/fetch_corpus.sh")" || { echo "bench: corpus not available" >&2; exit 1; }
page="$root/australia-untidy.html"
book="$root/eng.epub"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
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
    'BEGIN { printf "%-36s %8.4f s/run %9.2f MB/s %8.1f MB peak\n", n, s / r, (s > 0 ? b * r / s / 1048576 : 0), k / 1024 }'
}
echo "rounds: $rounds; load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
bytes=$(wc -c < "$page")
echo "australia-untidy.html: $bytes bytes"
measure "  vellith_probe convert --json" "$bytes" "$probe" convert "$page" --format html --json "$out/a.json"
measure "  pandoc -f html -t gfm" "$bytes" pandoc -f html -t gfm -o "$out/a.md" "$page"
measure "  html2text" "$bytes" sh -c "html2text -utf8 '$page' > '$out/a.txt'"
bytes=$(wc -c < "$book")
echo "eng.epub: $bytes bytes"
measure "  vellith_probe convert --json" "$bytes" "$probe" convert "$book" --json "$out/e.json"
measure "  pandoc -f epub -t gfm" "$bytes" pandoc -f epub -t gfm -o "$out/e.md" "$book"
