#!/bin/sh
# Stored document JSON and notebook benchmark. A document JSON of at least 10 MB is made from a
# real paper (amsmath's testmath.tex from the LaTeX corpus, converted by the probe and its body
# repeated with the references renumbered); `vellith_probe convert --format json_vellith` reads
# it back and writes the document JSON again, beside `jq -c .` (parse and write) on the same file
# in the same run. nbclient's test notebooks (python3-nbclient) go through the probe beside
# `pandoc -f ipynb -t json`. The document is also read as DocLang. Prints MB/s of input and the
# peak memory of one run.
# Usage: json.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-5}"
here="$(cd "$(dirname "$0")" && pwd)"
latex="$(sh "$here/../../tests/vellith-latex/fetch_sources.sh" 2>/dev/null || true)"
[ -n "$latex" ] && [ -f "$latex/testmath.tex" ] || { echo "bench: the LaTeX corpus could not be fetched" >&2; exit 1; }
. "$here/measure.sh"
bench_heading
"$probe" convert "$latex/testmath.tex" --format latex --json "$out/base.json" > /dev/null
python3 - "$out/base.json" "$out/big.json" 10485760 <<'PY'
import json, re, sys
base = json.load(open(sys.argv[1]))
colls = ["texts", "groups", "tables", "pictures", "key_value_items", "form_items", "field_regions", "field_items"]
size = len(json.dumps(base))
copies = max(1, -(-int(sys.argv[3]) // size))
ref = re.compile(r'"(\$ref|cref|self_ref)": "#/(' + "|".join(colls) + r')/(\d+)"')
out = dict(base)
for c in colls:
    out[c] = []
out["body"] = dict(base["body"], children=[])
for k in range(copies):
    shift = {c: len(out[c]) for c in colls}
    text = ref.sub(lambda m: '"%s": "#/%s/%d"' % (m.group(1), m.group(2), int(m.group(3)) + shift[m.group(2)]),
                   json.dumps({c: base.get(c, []) for c in colls + ["body"]}))
    part = json.loads(text)
    for c in colls:
        out[c].extend(part[c])
    out["body"]["children"].extend(part["body"]["children"])
json.dump(out, open(sys.argv[2], "w"), indent=2, ensure_ascii=False)
PY
bytes=$(wc -c < "$out/big.json")
echo "document JSON (testmath.tex, body repeated): $bytes bytes"
measure "  vellith_probe --format json_vellith" "$bytes" "$probe" convert "$out/big.json" --format json_vellith --json "$out/back.json"
if command -v jq > /dev/null; then
  measure "  jq -c ." "$bytes" jq -c . "$out/big.json"
fi
if command -v jq > /dev/null; then
  # The same document as DocLang (written by the round-trip test's jq program), read by both
  # DocLang readers, the item tree giving the JSON.
  jq -r -f "$here/../../tests/vellith-interchange/to_doclang.jq" "$out/big.json" > "$out/big.dl.xml"
  dbytes=$(wc -c < "$out/big.dl.xml")
  echo "the same as DocLang: $dbytes bytes"
  measure "  vellith_probe --format xml_doclang" "$dbytes" "$probe" convert "$out/big.dl.xml" --format xml_doclang --json "$out/dl.json"
fi
nb=/usr/lib/python3/dist-packages/nbclient/tests/files
if ls "$nb"/*.ipynb > /dev/null 2>&1; then
  nbytes=$(cat "$nb"/*.ipynb | wc -c)
  echo "nbclient notebooks: $(ls "$nb"/*.ipynb | wc -l) files, $nbytes bytes"
  # Each notebook is one process on both sides, so start-up weighs heavily: the rate beyond
  # start-up (23 runs on a missing file, and pandoc on an empty notebook) is printed beside.
  measure "  (probe start-up x files)" 0 sh -c "for f in '$nb'/*.ipynb; do '$probe' convert '$out/missing' > /dev/null 2>&1; done"
  start_up=$last
  measure "  vellith_probe --format ipynb (all)" "$nbytes" sh -c \
    "for f in '$nb'/*.ipynb; do '$probe' convert \"\$f\" --format ipynb --json '$out/nb.json' || exit 1; done"
  if command -v pandoc > /dev/null; then
    echo '{"nbformat":4,"nbformat_minor":5,"metadata":{},"cells":[]}' > "$out/empty.ipynb"
    start_up=
    measure "  (pandoc start-up x files)" 0 sh -c \
      "for f in '$nb'/*.ipynb; do pandoc -f ipynb -t json -o '$out/e.json' '$out/empty.ipynb'; done"
    start_up=$last
    measure "  pandoc -f ipynb -t json (all)" "$nbytes" sh -c \
      "for f in '$nb'/*.ipynb; do pandoc -f ipynb -t json -o '$out/nb.pandoc.json' \"\$f\" || exit 1; done"
  fi
else
  echo "bench: python3-nbclient's notebooks are not installed" >&2
fi
