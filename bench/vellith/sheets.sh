#!/bin/sh
# Spreadsheet reader benchmark: readxl's datasets.xlsx and datasets.xls, and LibreOffice's
# cl-test.ods, through `vellith_probe convert` (document JSON written) beside gnumeric's
# `ssconvert -S` writing every sheet as CSV, in the same run; LibreOffice's idxexample.odt beside
# `pandoc -f odt -t json` and `odt2txt` (skipped where libreoffice-common is not installed). Every line is one whole program run. Prints MB/s of input over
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
lo=/usr/lib/libreoffice
ods="$lo/program/opencl/cl-test.ods"
if [ -f "$ods" ]; then
  bytes=$(wc -c < "$ods")
  echo "cl-test.ods: $bytes bytes"
  start_up=$probe_start
  measure "  vellith_probe convert --json" "$bytes" "$probe" convert "$ods" --json "$out/b.json"
  if [ -n "$have_ssconvert" ]; then
    start_up=$ssconvert_start
    measure "  ssconvert -S (CSV per sheet)" "$bytes" ssconvert -S "$ods" "$out/s-%n.csv"
  fi
fi
odt="$lo/share/template/common/internal/idxexample.odt"
if [ -f "$odt" ]; then
  bytes=$(wc -c < "$odt")
  echo "idxexample.odt: $bytes bytes"
  start_up=$probe_start
  measure "  vellith_probe convert --json" "$bytes" "$probe" convert "$odt" --json "$out/b.json"
  start_up=
  if command -v pandoc >/dev/null 2>&1; then
    measure "  pandoc -f odt -t json" "$bytes" pandoc -f odt -t json "$odt" -o "$out/p.json"
  fi
  if command -v odt2txt >/dev/null 2>&1; then
    measure "  odt2txt" "$bytes" sh -c "odt2txt '$odt' > '$out/o.txt'"
  fi
fi
