#!/usr/bin/env bash
# Pages that are whole JPEG pictures, as img2pdf makes them, drawn by our renderer (its own JPEG
# decoder) and by mutool draw in the same run: pages per second and peak memory, whole processes,
# best of three, without output. The pictures are pages of sample-sigconf.pdf from the PDF corpus
# as pdftoppm writes them (baseline and progressive JPEGs).
#   bench/vellith-pdf-render/jpeg_pages.sh [PAGES] [JPEG_DPI] [DRAW_DPI]   (defaults 10, 200, 100)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
pages="${1:-10}"
jdpi="${2:-200}"
dpi="${3:-100}"
probe="$here/build/release/tools/vellith_probe/vellith_probe"
[ -x "$probe" ] || { echo "jpeg_pages: build first (scripts/build release)" >&2; exit 1; }
for p in pdftoppm img2pdf mutool; do
  command -v "$p" >/dev/null || { echo "jpeg_pages: $p is missing (scripts/packages/vellith-graphics.txt)" >&2; exit 1; }
done
corpus=$(sh "$here/tests/vellith-pdf/fetch_corpus.sh") || { echo "jpeg_pages: the PDF corpus could not be fetched" >&2; exit 1; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
src="$corpus/sample-sigconf.pdf"
n=$(qpdf --show-npages "$src")
[ "$pages" -le "$n" ] || pages="$n"
pdftoppm -r "$jdpi" -f 1 -l "$pages" -jpeg "$src" "$out/b"
pdftoppm -r "$jdpi" -f 1 -l "$pages" -jpeg -jpegopt progressive=y "$src" "$out/p"

best() {  # best wall time and its peak memory of three runs: best LABEL PAGES CMD...
  local label="$1" count="$2"; shift 2
  local t m bt=999999 bm=0
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$out/t" "$@" >/dev/null 2>"$out/err" || { echo "$label: failed: $(head -c 300 "$out/err")" >&2; return 1; }
    read -r t m < "$out/t"
    if awk "BEGIN{exit !($t < $bt)}"; then bt=$t; bm=$m; fi
  done
  printf '%-36s %7.2f s %8.1f pages/s %8.1f MiB\n' "$label" "$bt" "$(awk "BEGIN{print $count/($bt>0?$bt:0.01)}")" \
    "$(awk "BEGIN{print $bm/1024}")"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for kind in b p; do
  img2pdf "$out/$kind"-*.jpg -o "$out/$kind.pdf"
  name=$([ "$kind" = b ] && echo baseline || echo progressive)
  echo "$pages $name JPEG pages at $jdpi dpi ($(du -k "$out/$kind.pdf" | cut -f1) KiB), drawn at $dpi dpi"
  best "  ours" "$pages" "$probe" pdf render "$out/$kind.pdf" "1-$pages" --dpi "$dpi" --out none
  best "  mutool draw" "$pages" mutool draw -q -r "$dpi" "$out/$kind.pdf" "1-$pages"
done
