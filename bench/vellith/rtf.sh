#!/bin/sh
# RTF reader benchmark: the RTF pandoc writes of acmart's sample-sigconf.tex, its body repeated to
# about 20 MB, converted to Markdown by ours (`vellith_probe convert FILE --format rtf --md OUT`) beside
# `unrtf --text` and `libreoffice --headless --convert-to txt` on the same file in the same run;
# prints RTF bytes per second and peak memory, then ours as a share of unrtf's rate and memory.
# Usage: rtf.sh VELLITH_PROBE [ROUNDS] [MEGABYTES]
# UNRTF names the unrtf program when it is not on the path.
set -eu
probe="$1"
rounds="${2:-3}"
megabytes="${3:-20}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
unrtf="${UNRTF:-unrtf}"
for p in pandoc soffice "$unrtf"; do
  command -v "$p" > /dev/null || { echo "bench: $p is not installed (scripts/packages/vellith-rtf.txt)" >&2; exit 1; }
done
tex=$(sh "$here/tests/vellith-latex/fetch_sources.sh") || { echo "bench: the texlive sources cannot be fetched" >&2; exit 1; }
name_width=34 rate_places=3 show_cpu=1
. "$(dirname "$0")/measure.sh"
(cd "$tex" && pandoc -s -f latex -t rtf sample-sigconf.tex -o "$out/sigconf.rtf" 2> /dev/null) || true
[ -s "$out/sigconf.rtf" ] || { echo "bench: pandoc could not write sigconf.rtf" >&2; exit 1; }
# The header up to the first paragraph mark stays once; the body is repeated; one closing brace.
awk -v target=$((megabytes * 1048576)) '
  { lines[NR] = $0 }
  END {
    first = 0
    for (i = 1; i <= NR; i++) if (first == 0 && index(lines[i], "\\pard") > 0) first = i
    if (first == 0) first = 1
    last = NR
    while (last > first && lines[last] !~ /}[[:space:]]*$/) last--
    body_bytes = 0
    for (i = first; i < last; i++) body_bytes += length(lines[i]) + 1
    for (i = 1; i < first; i++) print lines[i]
    written = 0
    while (written < target) {
      for (i = first; i < last; i++) print lines[i]
      written += body_bytes
      if (body_bytes == 0) break
    }
    print lines[last]
  }' "$out/sigconf.rtf" > "$out/big.rtf"
rm -f "$out/sigconf.rtf"
bytes=$(wc -c < "$out/big.rtf")
bench_heading
echo "big.rtf: $bytes bytes"
peak_of() { tail -n1 "$out/t"; }
measure "  unrtf --text" "$bytes" "$unrtf" --text "$out/big.rtf"
u_s=$last u_k=$(peak_of)
lo() { soffice -env:UserInstallation="file://$out/profile" --headless --convert-to txt:Text --outdir "$out/lo" "$out/big.rtf"; }
measure "  libreoffice --convert-to txt" "$bytes" lo
measure "  vellith_probe convert --md" "$bytes" "$probe" convert "$out/big.rtf" --format rtf --md "$out/v.md"
awk -v ps="$u_s" -v pk="$u_k" -v os="$last" -v ok="$(peak_of)" 'BEGIN {
  printf "  ours against unrtf: %.2fx its rate (target 3x or more), %.2fx its peak memory (target 1x or less)\n",
    (os > 0 ? ps / os : 0), (pk > 0 ? ok / pk : 0) }'
