#!/bin/sh
# The JPEG decoder against djpeg (libjpeg-turbo, with its SIMD code) in one run: pages of the
# PDF corpus rendered by pdftoppm as baseline and progressive JPEGs at 300 dpi, each decoded in
# full and at 1/8 by both programs (one process per decode, output written to /dev/null);
# megapixels of output per second and the peak memory of one run.
# Usage: jpeg.sh VELLITH_JPEG_DECODE [ROUNDS]
set -eu
ours="$1"
rounds="${2:-10}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
dir=$(sh "$root/tests/vellith-pdf/fetch_corpus.sh" 2>/dev/null) || { echo "bench: the PDF corpus could not be fetched" >&2; exit 1; }
for p in pdftoppm djpeg; do command -v "$p" > /dev/null || { echo "bench: $p is missing (scripts/setup)" >&2; exit 1; }; done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
pdftoppm -r 300 -f 1 -l 1 -singlefile -jpeg "$dir/sample-sigconf.pdf" "$out/baseline"
pdftoppm -r 300 -f 1 -l 1 -singlefile -jpeg -jpegopt progressive=y "$dir/sample-sigconf.pdf" "$out/progressive"
measure() { # name, output pixels, command...
  name="$1"; pixels="$2"; shift 2
  t0=$(date +%s%N)
  i=0
  while [ "$i" -lt "$rounds" ]; do
    "$@" > /dev/null
    i=$((i + 1))
  done
  t1=$(date +%s%N)
  /usr/bin/time -o "$out/t" -f "%M" "$@" > /dev/null
  awk -v n="$name" -v a="$t0" -v b="$t1" -v r="$rounds" -v p="$pixels" -v k="$(tail -n1 "$out/t")" 'BEGIN {
    s = (b - a) / 1e9 / r
    printf "%-28s %8.4f s/run %8.1f Mpixel/s %8.1f MB peak\n", n, s, p / s / 1e6, k / 1024 }'
}
echo "rounds: $rounds; load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for kind in baseline progressive; do
  f="$out/$kind.jpg"
  for scale in 1 8; do
    size=$(djpeg -scale "1/$scale" "$f" | head -c 64 | sed -n 2p)
    pixels=$(echo "$size" | awk '{ print $1 * $2 }')
    echo "$kind.jpg ($(wc -c < "$f") bytes) at 1/$scale: $size pixels"
    measure "  djpeg" "$pixels" djpeg -scale "1/$scale" "$f"
    measure "  vellith_jpeg_decode" "$pixels" "$ours" "$f" "$scale"
  done
done
