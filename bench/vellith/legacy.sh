#!/bin/sh
# Word and PowerPoint 97-2003 reader benchmark: a long .doc and a long .ppt that LibreOffice
# writes in the set-up from the DOCX and the deck pandoc makes of commonmark-spec's spec.txt,
# converted to the document JSON by ours (`vellith_probe convert FILE --json OUT`) beside
# `antiword` and `catdoc` on the .doc and `catppt` on the .ppt, in the same run; prints input
# bytes per second and peak memory, then ours as a share of antiword's and catppt's, and the
# words each printed (a peer that reads nothing is fast for nothing: catppt finds no text in the
# .ppt files LibreOffice writes).
# Usage: legacy.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-10}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
for p in pandoc soffice antiword catdoc catppt; do
  command -v "$p" > /dev/null || { echo "bench: $p is not installed (scripts/packages/vellith-doc.txt)" >&2; exit 1; }
done
spec="$(find "$here/.cache/corpus/vellith-packages/" -path '*commonmark-spec*' -name spec.txt 2>/dev/null | head -n1)"
[ -n "$spec" ] || { echo "bench: spec.txt not fetched yet (run the vellith-markdown corpus test once)" >&2; exit 1; }
name_width=30 rate_places=3 show_cpu=1
. "$(dirname "$0")/measure.sh"
pandoc -f commonmark "$spec" -o "$out/spec.docx"
pandoc -f commonmark "$spec" -t pptx -o "$out/spec.pptx"
# A profile of its own, so a LibreOffice that is already running elsewhere does not take the job.
lo() { soffice -env:UserInstallation="file://$out/profile" --headless --convert-to "$1" --outdir "$out" "$2" > /dev/null 2>&1; }
lo doc "$out/spec.docx"
lo ppt "$out/spec.pptx"
[ -s "$out/spec.doc" ] || { echo "bench: LibreOffice could not write spec.doc" >&2; exit 1; }
[ -s "$out/spec.ppt" ] || { echo "bench: LibreOffice could not write spec.ppt" >&2; exit 1; }
bench_heading
report() { # ours, peer name, peer seconds, peer peak (KiB), our seconds, our peak (KiB)
  awk -v n="$1" -v ps="$2" -v pk="$3" -v os="$4" -v ok="$5" 'BEGIN {
    printf "  ours against %s: %.2fx its rate, %.2fx its peak memory\n", n, (os > 0 ? ps / os : 0), (pk > 0 ? ok / pk : 0) }'
}
peak_of() { tail -n1 "$out/t"; }
words() { # file, peers...
  f="$1"; shift
  line="  words:"
  for p in "$@"; do line="$line $p $("$p" "$f" 2> /dev/null | wc -w)"; done
  "$probe" convert "$f" --md "$out/v.md" > /dev/null 2>&1 || true
  echo "$line, ours $(wc -w < "$out/v.md")"
}

bytes=$(wc -c < "$out/spec.doc")
echo "spec.doc: $bytes bytes"
measure "  antiword" "$bytes" antiword "$out/spec.doc"
aw_s=$last aw_k=$(peak_of)
measure "  catdoc" "$bytes" catdoc "$out/spec.doc"
measure "  vellith_probe convert" "$bytes" "$probe" convert "$out/spec.doc" --json "$out/v.json"
report antiword "$aw_s" "$aw_k" "$last" "$(peak_of)"
words "$out/spec.doc" antiword catdoc

bytes=$(wc -c < "$out/spec.ppt")
echo "spec.ppt: $bytes bytes"
measure "  catppt" "$bytes" catppt "$out/spec.ppt"
cp_s=$last cp_k=$(peak_of)
measure "  vellith_probe convert" "$bytes" "$probe" convert "$out/spec.ppt" --json "$out/v.json"
report catppt "$cp_s" "$cp_k" "$last" "$(peak_of)"
words "$out/spec.ppt" catppt
