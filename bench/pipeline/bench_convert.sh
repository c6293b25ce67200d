#!/bin/sh
# PDF conversion benchmark: converts a long born-digital PDF on the text-layer-only road into
# document JSON with vellith_probe, with 1 and 8 workers, beside pdftotext on the same file in
# the same run, and prints pages per second, processor time and peak memory (per worker for ours),
# the ratios against the targets, and the machine's load before and after each run.
#
# Usage: bench_convert.sh VELLITH_PROBE [PDF]; without PDF, source2e.pdf (1,221 pages) of the corpus.
# Environment:
#   BENCH_RUNS=N      runs of each command (default 3); the fastest counts, since a busy machine
#                     only ever makes a run slower.
#   BENCH_RECORD=FILE appends the run's figures to FILE as tab-separated lines (one per command,
#                     with the date, load and core count), so runs on different days compare.
# Wall-clock scaling means something only on a quiet machine: the summary says when the load
# average was above a quarter of the cores.
set -eu
probe="$1"
pdf="${2:-}"
runs="${BENCH_RUNS:-3}"
record="${BENCH_RECORD:-}"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "$pdf" ]; then
  dir=$(sh "$here/../../tests/vellith-pdf/fetch_corpus.sh") || { echo "bench: corpus not available" >&2; exit 1; }
  pdf="$dir/source2e.pdf"
fi
pages=$(pdfinfo "$pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
cores=$(nproc)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
load1() { cut -d' ' -f1 /proc/loadavg; }
stamp=$(date -u +%Y-%m-%dT%H:%M:%SZ)
busiest=0

# measure KEY WORKERS COMMAND...: the fastest of $runs runs; sets $KEY_secs, $KEY_cpu, $KEY_kb.
measure() {
  key="$1"; workers="$2"; shift 2
  best=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    before=$(load1)
    /usr/bin/time -o "$out/time" -f "%e %U %S %M" "$@" > /dev/null 2> "$out/err" || {
      echo "bench: $key failed: $(tail -n1 "$out/err")" >&2
      return 1
    }
    after=$(load1)
    r=$(tail -n1 "$out/time")
    busiest=$(awk -v a="$busiest" -v b="$before" -v c="$after" 'BEGIN { m = a; if (b > m) m = b; if (c > m) m = c; print m }')
    best=$(echo "$r $before $after" | awk -v best="$best" '{
      if (best == "") { print; exit }
      split(best, b, " "); if ($1 < b[1]) print; else print best }')
  done
  set -- $best
  eval "${key}_secs=$1 ${key}_cpu=$(awk -v u="$2" -v s="$3" 'BEGIN { print u + s }') ${key}_kb=$4"
  awk -v n="$key" -v s="$1" -v u="$2" -v y="$3" -v k="$4" -v p="$pages" -v w="$workers" -v l0="$5" -v l1="$6" \
    'BEGIN { printf "%-10s %8.2f s %9.1f pages/s %7.2f s cpu %8.1f MB peak %7.1f MB/worker  load %s -> %s\n",
             n, s, (s > 0 ? p / s : 0), u + y, k / 1024, k / 1024 / w, l0, l1 }'
  if [ -n "$record" ]; then
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$stamp" "$(basename "$pdf")" "$pages" "$key" "$workers" \
      "$1" "$(awk -v u="$2" -v s="$3" 'BEGIN { print u + s }')" "$4" "$5" "$6" "$cores" >> "$record"
  fi
}

echo "file: $pdf ($pages pages); $runs run(s) each, the fastest counts"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg) on $cores cores"
[ -n "$record" ] && [ ! -s "$record" ] &&
  printf 'date\tfile\tpages\trun\tworkers\twall_s\tcpu_s\tpeak_kb\tload_before\tload_after\tcores\n' > "$record"
peer=no
if command -v pdftotext > /dev/null; then
  measure pdftotext 1 pdftotext "$pdf" "$out/peer.txt" && peer=yes
fi
for w in 1 8; do
  VELLITH_PDF_WORKERS=$w measure "ours_${w}w" "$w" \
    "$probe" convert "$pdf" --format pdf --opt text_layer_only=on --json "$out/doc-$w.json"
done
cmp -s "$out/doc-1.json" "$out/doc-8.json" && echo "1 and 8 workers: the same document JSON" ||
  echo "1 and 8 workers: documents differ"

echo "targets: 1 worker >= 2x pdftotext, 8 workers >= 4x 1 worker, < 300 MB per worker"
[ "$peer" = yes ] && awk -v a="$pdftotext_secs" -v b="$ours_1w_secs" \
  'BEGIN { printf "1 worker against pdftotext: %.2fx\n", a / b }'
awk -v a="$ours_1w_secs" -v b="$ours_8w_secs" -v c1="$ours_1w_cpu" -v c8="$ours_8w_cpu" \
  'BEGIN { printf "8 workers against 1: %.2fx (processor time %.2f s against %.2f s)\n", a / b, c8, c1 }'
awk -v k1="$ours_1w_kb" -v k8="$ours_8w_kb" \
  'BEGIN { printf "memory per worker: %.1f MB (1 worker), %.1f MB (8 workers)\n", k1 / 1024, k8 / 1024 / 8 }'
echo "highest load seen: $busiest on $cores cores"
awk -v l="$busiest" -v c="$cores" 'BEGIN { exit !(l > c / 4) }' &&
  echo "note: the machine was busy; wall-clock ratios are not the program's own (run again on a quiet machine)"
exit 0
