#!/bin/sh
# Dense-page benchmark: one page of about a million glyphs (1,000 lines of 1,000 characters of
# Helvetica at 0.5 pt, made by dense_page.py), its text extracted by vellith_probe and by mutool
# in the same run; prints time and peak memory of each (/usr/bin/time).
# Usage: bench_dense_page.sh VELLITH_PROBE [LINES [CHARS_PER_LINE]]
set -eu
probe="$1"
lines="${2:-1000}"
chars="${3:-1000}"
here="$(cd "$(dirname "$0")" && pwd)"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$here/dense_page.py" "$dir/dense.pdf" "$lines" "$chars"
measure() { # name, command...
  name="$1"; shift
  tfile="$dir/time"
  /usr/bin/time -o "$tfile" -f "%e %M" "$@" > /dev/null 2>/dev/null || true
  out=$(tail -n1 "$tfile")
  secs=${out% *}; kb=${out#* }
  awk -v n="$name" -v s="$secs" -v k="$kb" -v g="$((lines * chars))" \
    'BEGIN { printf "%-22s %8.2f s %8.1f MB peak %6.0f bytes per glyph\n", n, s, k / 1024, k * 1024 / g }'
}
echo "one page, $((lines * chars)) glyphs"
measure "vellith_probe text" "$probe" pdf text "$dir/dense.pdf"
command -v mutool >/dev/null && measure "mutool draw -F txt" mutool draw -F txt -o /dev/null "$dir/dense.pdf"
exit 0
