#!/bin/sh
# Markdown and AsciiDoc reader benchmark: the CommonMark spec text (npm commonmark-spec, fetched by the
# package corpus into .cache/corpus/vellith-packages) through `vellith_probe convert` (document
# JSON written), beside `pandoc -f gfm -t json` and `cmark-gfm` on the same file in the same
# run, and asciidoctor's README.adoc beside `asciidoctor -o /dev/null`; prints MB/s of input and
# the peak memory of one run.
# Usage: markup.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-10}"
here="$(cd "$(dirname "$0")" && pwd)"
spec="$(find "$here/../../.cache/corpus/vellith-packages/" -path '*commonmark-spec*' -name spec.txt 2>/dev/null | head -n1)"
[ -n "$spec" ] || { echo "bench: spec.txt not fetched yet (run the vellith-markdown corpus test once)" >&2; exit 1; }
. "$here/measure.sh"
bench_heading
bytes=$(wc -c < "$spec")
echo "spec.txt: $bytes bytes"
measure "  vellith_probe convert --json" "$bytes" "$probe" convert "$spec" --format md --json "$out/a.json"
if command -v pandoc > /dev/null; then
  measure "  pandoc -f gfm -t json" "$bytes" pandoc -f gfm -t json -o "$out/a.pandoc.json" "$spec"
fi
if command -v cmark-gfm > /dev/null; then
  measure "  cmark-gfm" "$bytes" sh -c "cmark-gfm '$spec' > '$out/a.html'"
fi
# asciidoctor's README (fetched by the AsciiDoc corpus test into .cache/corpus/vellith-asciidoc)
# against asciidoctor itself.
adoc="$here/../../.cache/corpus/vellith-asciidoc/files/README.adoc"
if [ -f "$adoc" ]; then
  abytes=$(wc -c < "$adoc")
  echo "README.adoc: $abytes bytes"
  measure "  vellith_probe convert --json" "$abytes" "$probe" convert "$adoc" --format asciidoc --json "$out/b.json"
  if command -v asciidoctor > /dev/null; then
    measure "  asciidoctor -o /dev/null" "$abytes" asciidoctor -o /dev/null "$adoc"
  fi
else
  echo "bench: README.adoc not fetched yet (run the vellith-asciidoc corpus test once)" >&2
fi
