#!/bin/sh
# Start-up of the converter's command line, one process per file as tests and scripts run it:
# an empty C program (compiled here, the floor of any process), `vellith_probe --help`, the probe
# and `pandoc -f ipynb -t json` on one small notebook (nbclient's HelloWorld.ipynb), and, when
# LibreOffice and antiword are installed, the probe and antiword on the long .doc that LibreOffice
# writes from pandoc's DOCX of commonmark-spec's spec.txt. Prints wall and processor milliseconds
# per run and the peak memory of one run.
# Usage: startup.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-50}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
. "$(dirname "$0")/measure.sh"
per_run() { # name, command...
  name="$1"; shift
  children_cpu > "$out/c0"; c0=$(cat "$out/c0")
  t0=$(date +%s%N)
  i=0
  while [ "$i" -lt "$rounds" ]; do
    "$@" > /dev/null 2>/dev/null || true
    i=$((i + 1))
  done
  t1=$(date +%s%N)
  children_cpu > "$out/c1"; c1=$(cat "$out/c1")
  /usr/bin/time -o "$out/t" -f "%M" "$@" > /dev/null 2>/dev/null || true
  awk -v n="$name" -v a="$t0" -v b="$t1" -v c0="$c0" -v c1="$c1" -v r="$rounds" -v k="$(tail -n1 "$out/t")" 'BEGIN {
    printf "%-44s %8.2f ms wall %8.2f ms cpu %8.1f MB peak\n", n, (b - a) / 1e6 / r, (c1 - c0) * 1000 / r, k / 1024 }'
}
printf 'int main(void) { return 0; }\n' > "$out/empty.c"
cc -O2 "$out/empty.c" -o "$out/empty"
bench_heading
per_run "empty C program" "$out/empty"
per_run "vellith_probe --help" "$probe" --help
nb=/usr/lib/python3/dist-packages/nbclient/tests/files/HelloWorld.ipynb
if [ -f "$nb" ]; then
  per_run "vellith_probe HelloWorld.ipynb" "$probe" convert "$nb" --format ipynb --json "$out/nb.json"
  if command -v pandoc > /dev/null; then
    per_run "pandoc -f ipynb -t json HelloWorld.ipynb" pandoc -f ipynb -t json -o "$out/nb.pandoc.json" "$nb"
  fi
else
  echo "bench: python3-nbclient's notebooks are not installed" >&2
fi
spec="$(find "$here/.cache/corpus/vellith-packages/" -path '*commonmark-spec*' -name spec.txt 2>/dev/null | head -n1)"
if [ -n "$spec" ] && command -v soffice > /dev/null && command -v antiword > /dev/null && command -v pandoc > /dev/null; then
  pandoc -f commonmark "$spec" -o "$out/spec.docx"
  soffice -env:UserInstallation="file://$out/profile" --headless --convert-to doc --outdir "$out" "$out/spec.docx" \
    > /dev/null 2>&1 || true
  if [ -s "$out/spec.doc" ]; then
    per_run "vellith_probe spec.doc --json" "$probe" convert "$out/spec.doc" --json "$out/doc.json"
    per_run "antiword spec.doc" antiword "$out/spec.doc"
  fi
else
  echo "bench: spec.doc needs commonmark-spec's spec.txt (the vellith-markdown corpus test), LibreOffice, pandoc and antiword" >&2
fi
