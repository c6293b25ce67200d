#!/bin/sh
# LaTeX reader benchmark: amsmath's testmath.tex and acmart's sample-sigconf.tex converted to the
# document JSON by ours (`vellith_probe convert FILE --format latex --json OUT`) beside
# `pandoc -f latex -t json` on the same files in the same run, both writing their JSON; prints
# source bytes per second and peak memory. Then the formulas half: the same files written as HTML
# with every formula as MathML (`--html OUT`, through latex_to_mathml) beside
# `pandoc -f latex -t html --mathml`, as formulas per second (the formula count is ours).
# Usage: latex.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-20}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
dir=$(sh "$here/tests/vellith-latex/fetch_sources.sh") || { echo "bench: the texlive sources cannot be fetched" >&2; exit 1; }
command -v pandoc > /dev/null || { echo "bench: pandoc is not installed" >&2; exit 1; }
name_width=30 rate_places=3
. "$(dirname "$0")/measure.sh"
bench_heading
for f in testmath.tex sample-sigconf.tex; do
  bytes=$(wc -c < "$dir/$f")
  echo "$f: $bytes bytes"
  measure "  pandoc -f latex -t json" "$bytes" sh -c "cd '$dir' && pandoc -f latex -t json '$f' -o '$out/p.json'"
  measure "  vellith_probe convert" "$bytes" "$probe" convert "$dir/$f" --format latex --json "$out/v.json"
done
measure_formulas() { # name, formulas, command...
  name="$1"; n="$2"; shift 2
  line=$(measure "$name" 0 "$@")
  s=$(echo "$line" | awk '{ for (i = 1; i <= NF; i++) if ($(i + 1) == "s/run") print $i }')
  k=$(echo "$line" | awk '{ for (i = 1; i <= NF; i++) if ($(i + 1) == "MB" && $(i + 2) == "peak") print $i }')
  awk -v nm="$name" -v s="$s" -v n="$n" -v k="$k" \
    'BEGIN { printf "%-30s %8.4f s/run %9.1f formulas/s %8.1f MB peak\n", nm, s, (s > 0 ? n / s : 0), k }'
}
for f in testmath.tex sample-sigconf.tex; do
  "$probe" convert "$dir/$f" --format latex --json "$out/v.json" > /dev/null 2>&1
  n=$(grep -o '"label": *"formula"' "$out/v.json" | wc -l)
  echo "$f: $n formulas"
  measure_formulas "  pandoc -t html --mathml" "$n" sh -c "cd '$dir' && pandoc -f latex -t html --mathml '$f' -o '$out/p.html'"
  measure_formulas "  vellith_probe convert --html" "$n" "$probe" convert "$dir/$f" --format latex --html "$out/v.html"
done
