#!/usr/bin/env bash
# Like for like against mutool, whole processes on both sides (opening, drawing, exit):
#   bench/vellith-pdf-render/open_pages.sh [PDF] [PAGES] [DPI]
# opening plus pages 1..PAGES at DPI, once writing nothing and once writing a PNG per page; the
# best of three runs each, wall time and peak memory. Default: source2e.pdf from the test corpus,
# 50 pages, 150 dpi; page 1 alone is timed too.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
pdf="${1:-$here/.cache/corpus/vellith-pdf/files/source2e.pdf}"
pages="${2:-50}"
dpi="${3:-150}"
probe="$here/build/release/tools/vellith_probe/vellith_probe"
[ -x "$probe" ] || { echo "open_pages: build first (scripts/build release)" >&2; exit 1; }
[ -f "$pdf" ] || { echo "open_pages: $pdf is missing (the corpus tests fetch it)" >&2; exit 1; }
command -v mutool >/dev/null || { echo "open_pages: mutool (mupdf-tools) is missing" >&2; exit 1; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

best() {  # best wall time and its peak memory of three runs: best LABEL CMD...
  local label="$1"; shift
  local t m bt=999999 bm=0
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$out/t" "$@" >/dev/null 2>"$out/err" || { echo "$label: failed: $(head -c 300 "$out/err")" >&2; return 1; }
    read -r t m < "$out/t"
    if awk "BEGIN{exit !($t < $bt)}"; then bt=$t; bm=$m; fi
  done
  printf '%-44s %7.2f s %8.1f MiB\n' "$label" "$bt" "$(awk "BEGIN{print $bm/1024}")"
}

echo "$(basename "$pdf"), $dpi dpi, whole processes, best of 3"
best "ours:   page 1, PNG" "$probe" pdf render "$pdf" 1 --dpi "$dpi" --out "$out/o.png"
best "mutool: page 1, PNG" mutool draw -q -r "$dpi" -o "$out/m.png" "$pdf" 1
best "ours:   pages 1-$pages, no output" "$probe" pdf render "$pdf" "1-$pages" --dpi "$dpi" --out none
best "mutool: pages 1-$pages, no output" mutool draw -q -r "$dpi" "$pdf" "1-$pages"
best "ours:   pages 1-$pages, PNG" "$probe" pdf render "$pdf" "1-$pages" --dpi "$dpi" --out "$out/o%d.png"
best "mutool: pages 1-$pages, PNG" mutool draw -q -r "$dpi" -o "$out/m%d.png" "$pdf" "1-$pages"
