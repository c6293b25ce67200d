#!/bin/sh
# Markdown reader benchmark: the CommonMark spec text (npm commonmark-spec, fetched by the
# package corpus into .cache/corpus/vellith-packages) through `vellith_probe convert` (document
# JSON written), beside `pandoc -f gfm -t json` and `cmark-gfm` on the same file in the same
# run; prints MB/s of input and the peak memory of one run.
# Usage: markup.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-10}"
here="$(cd "$(dirname "$0")" && pwd)"
spec="$(find "$here/../../.cache/corpus/vellith-packages/" -path '*commonmark-spec*' -name spec.txt 2>/dev/null | head -n1)"
[ -n "$spec" ] || { echo "bench: spec.txt not fetched yet (run the vellith-markdown corpus test once)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
measure() { # name, bytes, command...
  name="$1"; bytes="$2"; shift 2
  total=0; peak=0
  i=0
  while [ "$i" -lt "$rounds" ]; do
    /usr/bin/time -o "$out/t" -f "%e %M" "$@" > /dev/null 2>/dev/null || true
    r=$(tail -n1 "$out/t")
    total=$(awk -v a="$total" -v b="${r% *}" 'BEGIN { print a + b }')
    kb=${r#* }; [ "$kb" -gt "$peak" ] && peak=$kb
    i=$((i + 1))
  done
  awk -v n="$name" -v s="$total" -v r="$rounds" -v b="$bytes" -v k="$peak" \
    'BEGIN { printf "%-36s %8.4f s/run %9.2f MB/s %8.1f MB peak\n", n, s / r, (s > 0 ? b * r / s / 1048576 : 0), k / 1024 }'
}
echo "rounds: $rounds; load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
bytes=$(wc -c < "$spec")
echo "spec.txt: $bytes bytes"
measure "  vellith_probe convert --json" "$bytes" "$probe" convert "$spec" --format md --json "$out/a.json"
if command -v pandoc > /dev/null; then
  measure "  pandoc -f gfm -t json" "$bytes" pandoc -f gfm -t json -o "$out/a.pandoc.json" "$spec"
fi
if command -v cmark-gfm > /dev/null; then
  measure "  cmark-gfm" "$bytes" sh -c "cmark-gfm '$spec' > '$out/a.html'"
fi
