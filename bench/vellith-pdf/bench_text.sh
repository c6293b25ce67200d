#!/bin/sh
# Text-layer benchmark: extracts the text (word and line cells) of a long text-only PDF with
# vellith_probe and with the peer tools on the same file in the same run, and prints pages per
# second and peak memory of each. Usage: bench_text.sh VELLITH_PROBE [PDF]
# Without PDF it uses source2e.pdf (1,221 pages) from the test corpus. BENCH_RUNS=N runs every
# tool N times, taking turns, and prints each run and then the median of each tool.
set -eu
probe="$1"
pdf="${2:-}"
runs="${BENCH_RUNS:-1}"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "$pdf" ]; then
  dir=$(sh "$here/../../tests/vellith-pdf/fetch_corpus.sh") || { echo "bench: corpus not available" >&2; exit 1; }
  pdf="$dir/source2e.pdf"
fi
pages=$(pdfinfo "$pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
[ -n "$pages" ] || pages=$(qpdf --show-npages "$pdf")
results=$(mktemp)
trap 'rm -f "$results"' EXIT
# Wall time, and processor time (user + system, every thread of the process): on a shared,
# loaded machine the wall time moves with the load, the processor time much less.
measure() { # name, command...
  name="$1"; shift
  tfile=$(mktemp)
  /usr/bin/time -o "$tfile" -f "%e %U %S %M" "$@" > /dev/null 2>/dev/null || true
  out=$(tail -n1 "$tfile")
  rm -f "$tfile"
  echo "$name|$out" >> "$results"
  echo "$out" | awk -v n="$name" -v p="$pages" '{ cpu = $2 + $3;
    printf "%-22s %7.2f s wall %9.1f pages/s  %7.2f s cpu %9.1f pages/cpu-s %8.1f MB peak\n",
      n, $1, ($1 > 0 ? p / $1 : 0), cpu, (cpu > 0 ? p / cpu : 0), $4 / 1024 }'
}
echo "file: $pdf ($pages pages), one thread each, opening included"
i=0
while [ "$i" -lt "$runs" ]; do
  measure "vellith_probe text" "$probe" pdf text "$pdf"
  command -v pdftotext >/dev/null && measure "pdftotext -layout" pdftotext -layout "$pdf" -
  command -v pdftotext >/dev/null && measure "pdftotext" pdftotext "$pdf" -
  command -v mutool >/dev/null && measure "mutool draw -F txt" mutool draw -F txt -o /dev/null "$pdf"
  i=$((i + 1))
done
if [ "$runs" -gt 1 ]; then
  echo "median of $runs runs (processor time; peak memory the largest seen):"
  for name in "vellith_probe text" "pdftotext -layout" "pdftotext" "mutool draw -F txt"; do
    grep -F "$name|" "$results" | cut -d'|' -f2 | awk '{ print $2 + $3, $4 }' | sort -n |
      awk -v n="$name" -v p="$pages" '{ c[NR] = $1; if ($2 > m) m = $2 }
        END { if (NR == 0) exit; med = c[int((NR + 1) / 2)];
          printf "%-22s %7.2f s cpu %9.1f pages/cpu-s (runs %.2f to %.2f) %8.1f MB peak\n",
            n, med, p / med, c[1], c[NR], m / 1024 }'
  done
fi
exit 0
