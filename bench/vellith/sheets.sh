#!/bin/sh
# Spreadsheet reader benchmark: readxl's datasets.xlsx and datasets.xls through
# `vellith_probe convert` (document JSON written) beside gnumeric's `ssconvert -S` writing every
# sheet as CSV, in the same run. Every line is one whole program run. Prints MB/s of input over
# wall time and over CPU time, and the peak memory of one run.
# Usage: sheets.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-10}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(sh "$here/../../tests/vellith-sheets/fetch_corpus.sh")" || { echo "bench: corpus not available" >&2; exit 1; }
show_cpu=1
. "$here/measure.sh"
bench_heading
# Each program's own start-up, timed on a missing file: the rate beyond it is printed beside.
measure "start-up: vellith_probe (missing file)" 0 "$probe" convert "$out/missing.xlsx" --json "$out/m.json"
probe_start=$last
have_ssconvert=
if command -v ssconvert >/dev/null 2>&1; then
  have_ssconvert=1
  measure "start-up: ssconvert (missing file)" 0 ssconvert -S "$out/missing.xlsx" "$out/m-%n.csv"
  ssconvert_start=$last
fi
for f in datasets.xlsx datasets.xls; do
  book="$root/$f"
  bytes=$(wc -c < "$book")
  echo "$f: $bytes bytes"
  start_up=$probe_start
  measure "  vellith_probe convert --json" "$bytes" "$probe" convert "$book" --json "$out/b.json"
  if [ -n "$have_ssconvert" ]; then
    start_up=$ssconvert_start
    measure "  ssconvert -S (CSV per sheet)" "$bytes" ssconvert -S "$book" "$out/s-%n.csv"
  fi
done
