#!/bin/sh
# JATS reader benchmark: pandoc writes acmart's sample-sigconf.tex (texlive-publishers-doc) as
# JATS with its bibliography; the body is repeated to about 10 MB. Ours
# (`vellith_probe convert FILE --format xml_jats --json OUT`) runs beside `pandoc -f jats -t json`
# on the same file in the same run; prints JATS bytes per second and peak memory of each.
# Usage: jats.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-3}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
command -v pandoc > /dev/null || { echo "bench: pandoc is not installed" >&2; exit 1; }
tex=$(sh "$here/tests/vellith-latex/fetch_sources.sh") || { echo "bench: the texlive sources cannot be fetched" >&2; exit 1; }
name_width=30 rate_places=3 show_cpu=1
. "$(dirname "$0")/measure.sh"
(cd "$tex" && pandoc -s --mathml --citeproc --bibliography sample-base.bib -t jats_publishing sample-sigconf.tex \
  -o "$out/one.xml" 2> /dev/null)
[ -s "$out/one.xml" ] || { echo "bench: pandoc could not write the JATS article" >&2; exit 1; }
# The body's content repeated until the file holds about 10 MB.
awk -v target=10485760 '
  { lines[NR] = $0 }
  /<body>/ { b = NR } /<\/body>/ { e = NR }
  END {
    body = 0
    for (i = b + 1; i < e; i++) body += length(lines[i]) + 1
    copies = int(target / (body > 0 ? body : 1)) + 1
    for (i = 1; i <= b; i++) print lines[i]
    for (k = 0; k < copies; k++) for (i = b + 1; i < e; i++) print lines[i]
    for (i = e; i <= NR; i++) print lines[i]
  }' "$out/one.xml" > "$out/big.xml"
bench_heading
bytes=$(wc -c < "$out/big.xml")
echo "big.xml: $bytes bytes"
measure "  pandoc -f jats -t json" "$bytes" pandoc -f jats -t json "$out/big.xml" -o "$out/p.json"
measure "  vellith_probe convert" "$bytes" "$probe" convert "$out/big.xml" --format xml_jats --json "$out/v.json"
